#pragma once

// What a message's HTML may show and what it wanted to do. Everything here is a pure function of
// its input, linear in it, and safe on any bytes (invalid UTF-8 reads as U+FFFD).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::mail {

// One link of a message as the interface lists it.
struct MessageLink {
    std::string text;
    std::string href;  // normalised
    std::string host;  // lower case
    bool misleading = false;

    bool operator==(const MessageLink&) const = default;
};

inline constexpr std::size_t kMaxLinks = 100;

// Appends a link when its href is a usable http, https or mailto URL not listed yet and the list
// has room; the text decides `misleading`.
void add_link(std::vector<MessageLink>& links, std::string_view href, std::string_view text);

// The registrable domain of a host name by the public-suffix list ("example.co.uk" for
// "mail.news.example.co.uk"); none for an IP address, a public suffix or an unlisted suffix.
std::optional<std::string> registrable_domain(std::string_view host);

// The registrable domain of the first domain-like word of a text that has one.
std::optional<std::string> domain_in_text(std::string_view text);

enum class UrlKind { remote, cid, data, other };
UrlKind url_kind(std::string_view value);

// A data: URL of a common picture type (png, gif, jpeg, jpg, webp, bmp), at most 200 KiB.
bool is_inline_picture(std::string_view value);

struct SanitizedCss {
    std::string css;
    std::uint32_t remote_images = 0;  // remote pictures the CSS asked for and lost
};

// CSS that can neither fetch nor run anything: escapes decoded, comments, @import, url() other
// than inline pictures, image-set(), script-like properties and "<" removed or neutralised.
SanitizedCss sanitize_css(std::string_view css);

// The body of a view document: the allowed elements and attributes of the HTML fragment, with no
// link target, no remote picture, no script and no fetching CSS.
std::string sanitize_html(std::string_view html);

struct HtmlCounts {
    std::uint32_t remote = 0;           // remote pictures, backgrounds and CSS images
    std::uint32_t trackers = 0;         // remote pictures that are open trackers
    std::uint32_t inline_pictures = 0;  // pictures that refer to a part of the message (cid:)
};

// Reads the unsanitised HTML once: appends its links (with their visible texts) and counts what
// it wanted to load.
HtmlCounts analyze_html(std::string_view html, std::vector<MessageLink>& links);

// The host names of e-mail open-tracking and analytics services (a host or any subdomain of it).
const std::vector<std::string_view>& tracker_hosts();

}  // namespace lumarth::mail
