#include "mail/inbox/classification.h"

#include "mail/classify/classify.h"

namespace lumarth::mail {

namespace {

SenderClassification::Kind view_kind(FindingKind kind) {
    switch (kind) {
        case FindingKind::account:
            return SenderClassification::Kind::account;
        case FindingKind::newsletter:
            return SenderClassification::Kind::newsletter;
        case FindingKind::security_alert:
            return SenderClassification::Kind::security_alert;
        case FindingKind::broker:
            return SenderClassification::Kind::broker;
    }
    return SenderClassification::Kind::account;
}

}  // namespace

SenderClassifier inbox_sender_classifier() {
    return [](std::string_view sender, std::string_view subject, bool list_unsubscribe,
              const BrokerDomains& brokers) -> std::optional<SenderClassification> {
        HeaderSummary header;
        header.from = std::string(sender);
        header.subject = std::string(subject);
        header.list_unsubscribe = list_unsubscribe;
        auto found = classify_mail(header, brokers);
        if (!found) return std::nullopt;
        return SenderClassification{view_kind(found->kind), std::move(found->domain)};
    };
}

}  // namespace lumarth::mail
