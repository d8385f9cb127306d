/*
 * Settles an address's provider from what is already known, with no network lookup.
 * detect_without_lookup first looks for the first saved mailbox with the same normalized address,
 * then walks the address-domain rows. detect_from_mx is the later step once MX hosts are known,
 * and it always answers: the base settings when no suffix row matches. Wildcard domain rows ask
 * the public-suffix list, so a row "mail.*" matches "mail.de" or "mail.co.uk" but not
 * "mail.example.com".
 */
#include "mail/detect/tables.h"

#include "mail/detect/domain.h"
#include "mail/detect/public_suffix.h"

namespace lumarth::mail::detect {
namespace {

// Example: for "web.*" and "web.co.uk" the label is "web", the rest after "web." is "co.uk", and
// public_suffix also gives "co.uk", so it matches. For "web.example.com" the rest is "example.com"
// against the suffix "com", so it does not. A name public_suffix rejects never matches a wildcard
// row.
bool pattern_matches(std::string_view pattern, std::string_view domain) {
    if (!pattern.ends_with(".*")) return pattern == domain;
    // "label.*": the label, a dot, and then nothing but the domain's public suffix.
    const std::string_view label = pattern.substr(0, pattern.size() - 2);
    // Requires at least one character after the dot, which also keeps domain[label.size()] in
    // range.
    if (domain.size() <= label.size() + 1 || !domain.starts_with(label) ||
        domain[label.size()] != '.') {
        return false;
    }
    const auto suffix = public_suffix(domain);
    return suffix && domain.substr(label.size() + 1) == *suffix;
}

}  // namespace

std::optional<DiscoveredSettings> saved_settings(std::string_view domain,
                                                 const LocalMailbox& mailbox) {
    const MailPreset* preset = preset_by_id(mailbox.provider);
    if (!preset) return std::nullopt;
    DiscoveredSettings settings = discovered_base(std::string(domain));
    settings.provider = std::string(preset->id);
    settings.via = DiscoverySource::saved;
    // Only the custom IMAP preset takes the saved host and port; every other preset keeps what
    // discovered_base set.
    if (preset->id == "imap") settings.server = MailServer{mailbox.host, mailbox.port};
    return settings;
}

std::optional<std::string_view> domain_table_match(std::string_view domain) {
    for (const DomainPattern& row : domain_patterns()) {
        if (pattern_matches(row.pattern, domain)) return row.provider;
    }
    return std::nullopt;
}

const MxSuffix* mx_table_match(std::span<const std::string> mx_hosts) {
    for (const std::string& raw : mx_hosts) {
        // Host order decides before row order: the first host that any row matches wins, even if a
        // later host matches an earlier row.
        const std::string host = ascii_lower(without_trailing_dots(raw));
        for (const MxSuffix& row : mx_suffixes()) {
            if (host.ends_with(row.suffix)) return &row;
        }
    }
    return nullptr;
}

std::optional<DiscoveredSettings> detect_without_lookup(std::string_view address,
                                                        const std::string& domain,
                                                        std::span<const LocalMailbox> saved) {
    const std::string normalized = normalized_address(address);
    for (const LocalMailbox& mailbox : saved) {
        if (mailbox.address != normalized) continue;
        // Only the first mailbox with this address counts; one with an unknown provider is
        // passed over in favour of the tables.
        if (auto settings = saved_settings(domain, mailbox)) return settings;
        // Stops at the first mailbox with this address even when saved_settings gave none.
        break;
    }
    if (auto provider = domain_table_match(domain)) {
        DiscoveredSettings settings = discovered_base(domain);
        settings.provider = std::string(*provider);
        settings.via = DiscoverySource::domain;
        return settings;
    }
    return std::nullopt;
}

DiscoveredSettings detect_from_mx(const std::string& domain,
                                  std::span<const std::string> mx_hosts) {
    DiscoveredSettings settings = discovered_base(domain);
    if (const MxSuffix* row = mx_table_match(mx_hosts)) {
        settings.provider = std::string(row->provider);
        settings.name = std::string(row->name);
        settings.via = DiscoverySource::mx;
    }
    return settings;
}

}  // namespace lumarth::mail::detect
