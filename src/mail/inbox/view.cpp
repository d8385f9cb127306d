#include "mail/inbox/view.h"

#include "mail/inbox/inbox.h"
#include "mail/render/message.h"

namespace lumarth::mail {

namespace {

// The path of a URI (scheme "://" authority path "?" query "#" fragment), "/" when empty.
std::string_view uri_path(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
    if (scheme_end != std::string_view::npos) {
        const auto authority_end = rest.find_first_of("/?#");
        rest = authority_end == std::string_view::npos ? std::string_view()
                                                       : rest.substr(authority_end);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string_view("/") : rest;
}

}  // namespace

bool mail_view_page_id(std::string_view candidate) {
    if (candidate.size() != 32) return false;
    for (char c : candidate) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

MailViewResponse mail_view_response(InboxState& inbox, const MailViewRequest& request) {
    MailViewResponse response;
    response.headers = {{"content-security-policy", std::string(kViewPolicy)},
                        {"x-content-type-options", "nosniff"},
                        {"referrer-policy", "no-referrer"},
                        {"cache-control", "no-store"}};
    if (request.method != "GET") {
        response.status = 405;
        return response;
    }
    std::string_view candidate = uri_path(request.uri);
    while (candidate.starts_with('/')) candidate.remove_prefix(1);
    std::shared_ptr<const std::string> page;
    if (mail_view_page_id(candidate)) page = mail_view_take_page(inbox, candidate);
    if (!page) {
        response.status = 404;
        return response;
    }
    response.headers.emplace_back("content-type", "text/html; charset=utf-8");
    response.body = std::move(page);
    return response;
}

MailViewResponse mail_view_protocol(InboxState* inbox, const MailViewRequest& request) {
    if (!inbox) return MailViewResponse{404, {}, nullptr};
    return mail_view_response(*inbox, request);
}

}  // namespace lumarth::mail
