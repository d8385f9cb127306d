#pragma once

// A fetched message as the inbox shows it: the decoded headers, the text, the links with their
// real destinations, the attachments, what was blocked, what the sender's name claims, and for an
// HTML message a self-contained, sanitised view document.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/sanitize/sanitize.h"

namespace lumarth::mail {

struct MessageAddress {
    std::optional<std::string> name;
    std::string address;
    bool operator==(const MessageAddress&) const = default;
};

struct MessageAttachment {
    std::string name;
    std::uint64_t size = 0;
    std::string content_type;
    bool operator==(const MessageAttachment&) const = default;
};

struct MessageFinding {
    std::string kind;  // "account", "newsletter", "securityAlert" or "broker"
    std::string domain;
    bool operator==(const MessageFinding&) const = default;
};

struct CanaryMatch {
    std::string address;  // lower case
    std::string label;
    bool operator==(const CanaryMatch&) const = default;
};

struct InboxMessage {
    std::string mailbox_id;
    std::uint32_t uid = 0;
    MessageAddress from;
    std::optional<std::string> from_claims;
    std::vector<MessageAddress> to;
    std::vector<MessageAddress> cc;
    std::optional<MessageAddress> reply_to;
    std::string subject;
    std::optional<std::string> date;
    std::string text;
    bool text_truncated = false;
    bool html = false;
    std::optional<std::string> frame_url;
    std::vector<MessageLink> links;
    std::vector<MessageAttachment> attachments;
    std::uint32_t inline_images = 0;
    std::uint32_t remote_images_blocked = 0;
    std::uint32_t trackers_blocked = 0;
    bool unsubscribe = false;
    std::optional<MessageFinding> finding;
    std::optional<CanaryMatch> canary;
};

// The record with the interface's key names, in the record's order.
nlohmann::ordered_json to_json(const InboxMessage& message);

struct CachedMessage {
    InboxMessage message;                              // frame_url is set by the inbox
    std::shared_ptr<const std::string> view_document;  // none without an HTML body
    std::optional<std::string> page_id;                // set by the inbox
};

// The two service lookups rendering uses: the data-broker domains and the Zedove aliases (address,
// trimmed and lower-cased, to label).
// Looked up by view as well as by string, like the mail check's own set.
using BrokerDomains = std::set<std::string, std::less<>>;

struct InboxLookups {
    BrokerDomains broker_domains;
    std::map<std::string, std::string> aliases;
};

// What the sender classification says about a message.
struct SenderClassification {
    enum class Kind { account, newsletter, security_alert, broker };
    Kind kind = Kind::account;
    std::string domain;
};

// Classifies a message from its sender address, subject and List-Unsubscribe flag, given the
// broker domains. Rendering receives it from its caller, so that it stays a pure function.
using SenderClassifier = std::function<std::optional<SenderClassification>(
    std::string_view sender, std::string_view subject, bool list_unsubscribe,
    const BrokerDomains& broker_domains)>;

inline constexpr std::size_t kMaxTextBytes = 524'288;
inline constexpr std::size_t kMaxHtmlBytes = 4'194'304;
inline constexpr std::size_t kMaxHeaderChars = 500;
inline constexpr std::size_t kMaxAddresses = 20;

// Content security policy of the view document (and of its response).
inline constexpr std::string_view kViewPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:";

// The view document around a sanitised body.
std::string view_document(std::string_view sanitised_body);

// Control characters become blanks, white space runs collapse to one blank, no blank at either
// end, at most 500 characters.
std::string clean_header_text(std::string_view text);

// None without an address (or with one that cleans to nothing); the name is null when missing,
// empty, or the same as the address.
std::optional<MessageAddress> address_from(std::optional<std::string_view> name,
                                           std::optional<std::string_view> address);

// None when the bytes are not a message, or when `stop` was requested before the rendering was
// done (it ends within milliseconds of the request). `classify` may be empty: no finding then.
std::optional<CachedMessage> render_message(std::string_view mailbox_id, std::uint32_t uid,
                                            std::string_view raw, const InboxLookups& lookups,
                                            const SenderClassifier& classify = {},
                                            std::stop_token stop = {});

}  // namespace lumarth::mail
