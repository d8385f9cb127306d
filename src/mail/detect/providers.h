#pragma once

// The fixed provider data: the thirteen presets the interface offers, the address-domain table
// and the MX-host table. The values themselves (host names, domains) are the providers' own
// public ones and live in providers.cpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.h"
#include "mail/connect.h"
#include "mail/local_mailbox.h"

namespace lumarth::mail::detect {

// One mail provider the interface offers, with its IMAP server (implicit TLS).
struct MailPreset {
    std::string_view id;
    std::string_view name;
    // The provider name that connecting a mailbox reports to the service.
    std::string_view service_provider;
    // Empty for the custom IMAP choice, where the user gives host and port.
    std::string_view imap_host;
    std::span<const AuthMethod> methods;  // in the order the interface offers them
    std::uint16_t port = 993;
};

// An address domain a provider hands out mail addresses under. `pattern` is a whole domain, or
// a first label followed by ".*": that label, a dot and exactly the domain's public suffix.
struct DomainPattern {
    std::string_view pattern;
    std::string_view provider;  // a preset id, or "proton" (a provider without a preset)
};

// A suffix of a provider's MX host names; each begins with a dot, so it only matches proper
// sub-names of the provider's domain.
struct MxSuffix {
    std::string_view suffix;
    std::string_view provider;
    std::string_view name;  // the display name detection answers with
};

// Every table in its fixed order; detection tries the rows in this order.
std::span<const MailPreset> mail_presets();
std::span<const DomainPattern> domain_patterns();
std::span<const MxSuffix> mx_suffixes();

// The preset with exactly this id.
const MailPreset* preset_by_id(std::string_view id);
// The same preset as far as connecting a mailbox needs it.
std::optional<ConnectPreset> connect_preset_by_id(std::string_view id);

// Which providers this build carries an OAuth client registration for.
struct OAuthAvailability {
    bool google = false;
    bool microsoft = false;
};

// The answer of mail_presets: {"oauth": {"google", "microsoft"}, "presets": [{"id", "methods",
// "name"}, ...]}, keys in ascending order, presets in table order.
core::Json mail_presets_json(OAuthAvailability oauth);

}  // namespace lumarth::mail::detect
