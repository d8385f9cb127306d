#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumarth::core {

// An absolute URL as browsers parse it. Every parsed URL has an authority with a non-empty host:
// the program only talks to servers, so host-less forms (mailto:, data:, file:) are refused.
struct Url {
    std::string scheme;  // lower case
    std::string username;
    std::string password;
    // Serialised host: lower-case ASCII domain (IDN labels in punycode), dotted IPv4, or an IPv6
    // address in brackets.
    std::string host;
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::string path;                   // "/" at least for http(s), ws(s) and ftp
    std::optional<std::string> query;   // without the "?"
    std::optional<std::string> fragment;
    // Only from url_parse_link: a URL without an authority (mailto:, news:, data:). Its host is
    // empty and its path is written as it came (percent-encoded where needed).
    bool opaque = false;

    // The whole URL, as it would be sent or shown.
    std::string serialize() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" for any other scheme.
    std::string origin() const;

    bool operator==(const Url&) const = default;
};

// Parses an absolute URL. Refuses what a browser would refuse, the host-less forms above, text
// that is not valid UTF-8, and the few Unicode names (symbols, emoji) that IDNA2008 forbids.
std::optional<Url> url_parse(std::string_view input);

// Parses a link or picture address from a message: as url_parse, and also the forms without an
// authority that links carry ("mailto:someone@example.com", "news:group"), as `opaque` URLs.
std::optional<Url> url_parse_link(std::string_view input);

}  // namespace lumarth::core
