#include "mail/inbox/placeholders.h"

#include "api/client.h"

namespace lumarth::mail {

SenderClassifier inbox_sender_classifier() {
    return [](std::string_view, std::string_view, bool,
              const std::set<std::string>&) -> std::optional<SenderClassification> {
        return std::nullopt;
    };
}

runtime::Task<std::set<std::string>> inbox_fetch_broker_domains(api::ApiClient& api) {
    api::RouteCall call("reborn.brokers");
    core::Result<core::Json> reply = co_await api.call_route(std::move(call));
    std::set<std::string> out;
    if (!reply || !reply->is_object()) co_return out;
    auto brokers = reply->find("brokers");
    if (brokers == reply->end() || !brokers->is_array()) co_return out;
    for (const auto& element : *brokers) {
        if (!element.is_object()) continue;
        auto domain = element.find("domain");
        if (domain != element.end() && domain->is_string()) out.insert(domain->get<std::string>());
    }
    co_return out;
}

}  // namespace lumarth::mail
