#pragma once

// The mail-view scheme "lmmail": the sanitised view document of a cached message, answered with
// headers that forbid the frame to load anything, guess types, send a referrer or keep a copy.
// Pure over the inbox's message cache, so it is tested without a web view; the shell only binds
// it to the web view's scheme request.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumarth::mail {

class InboxState;

struct MailViewRequest {
    std::string method;
    std::string uri;
};

struct MailViewResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::shared_ptr<const std::string> body;                   // null: empty
};

// The page id in a request's URI, or none when its path is not one: the path without its query,
// every leading "/" removed, exactly 32 lower-case hexadecimal digits.
bool mail_view_page_id(std::string_view candidate);

MailViewResponse mail_view_response(InboxState& inbox, const MailViewRequest& request);

// What the scheme handler answers: 404 with nothing when the inbox is not there yet.
MailViewResponse mail_view_protocol(InboxState* inbox, const MailViewRequest& request);

}  // namespace lumarth::mail
