#pragma once

// Reading the public mail-configuration database's documents (the client-configuration XML that
// mail clients use for automatic set-up) and turning what they say into DiscoveredSettings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/detect/discovered.h"

namespace lumarth::mail::detect {

// What one document offers.
struct AutoconfigResult {
    enum class Kind {
        direct_tls,     // an IMAP server with TLS from the first byte: host, port, display name
        starttls_only,  // IMAP servers, none with direct TLS: display name only
        nothing,
    };
    Kind kind = Kind::nothing;
    std::string host;  // lower case
    std::uint16_t port = 0;
    std::optional<std::string> display_name;

    bool operator==(const AutoconfigResult&) const = default;
};

// The text of the first <tag>…</tag> (exact opening tag, no attributes), trimmed, with &lt;,
// &gt;, &quot;, &apos; and then &amp; decoded once each. None when either tag is missing.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);

// Reads a document (UTF-8) for the address domain `domain`: comments removed, then the first
// IMAP server with socketType SSL in document order. Never fails: anything it cannot use is
// passed over. Host names that break the mail domain rules are skipped.
AutoconfigResult parse_autoconfig(std::string_view document, std::string_view domain);

// The answer for a document that offered something (not `nothing`): a preset when its host is
// the server's (on the preset's port), else a custom IMAP server; `via` ispdb.
DiscoveredSettings preset_by_server(std::string_view domain, const AutoconfigResult& result);

// The domains to ask the database about, at most three: the address domain, then the
// registrable domains of its MX hosts in order, each once. MX names that break the mail domain
// rules are passed over, so every candidate is safe in a URL path.
std::vector<std::string> autoconfig_candidates(std::string_view domain,
                                               std::span<const std::string> mx_hosts);

}  // namespace lumarth::mail::detect
