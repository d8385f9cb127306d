#pragma once

// What detection and the settings lookup answer: the provider serving an address, and how it
// was found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumarth::mail::detect {

struct MailServer {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const MailServer&) const = default;
};

enum class DiscoverySource { domain, mx, ispdb, saved, none };

std::string_view discovery_source_name(DiscoverySource source);

struct DiscoveredSettings {
    std::string domain;
    // A preset id, "proton" (a provider without a preset), or none.
    std::optional<std::string> provider;
    // Only from the MX table and the settings lookup.
    std::optional<std::string> name;
    // Only for a saved custom IMAP mailbox and from the settings lookup.
    std::optional<MailServer> server;
    DiscoverySource via = DiscoverySource::none;
    // The settings lookup found IMAP servers, but none with TLS from the first byte.
    bool starttls_only = false;

    bool operator==(const DiscoveredSettings&) const = default;
};

// Nothing found yet for the domain: every other member empty, `via` none.
DiscoveredSettings discovered_base(std::string domain);

// {"domain", "provider", "name", "server": {"host", "port"}, "via", "starttlsOnly"}, in this
// order, absent values as null.
core::Json discovered_settings_to_json(const DiscoveredSettings& settings);

}  // namespace lumarth::mail::detect
