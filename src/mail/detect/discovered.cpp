/*
 * Names the discovery sources and turns DiscoveredSettings into the JSON object callers receive.
 */
#include "mail/detect/discovered.h"

namespace lumarth::mail::detect {

std::string_view discovery_source_name(DiscoverySource source) {
    switch (source) {
        case DiscoverySource::domain:
            return "domain";
        case DiscoverySource::mx:
            return "mx";
        case DiscoverySource::ispdb:
            return "ispdb";
        case DiscoverySource::saved:
            return "saved";
        case DiscoverySource::none:
            return "none";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it
    // reports "none".
    return "none";
}

DiscoveredSettings discovered_base(std::string domain) {
    DiscoveredSettings settings;
    settings.domain = std::move(domain);
    return settings;
}

// Example: discovered_base("example.com") gives
// {"domain":"example.com","provider":null,"name":null,"server":null,"via":"none","starttlsOnly":false}.
core::Json discovered_settings_to_json(const DiscoveredSettings& settings) {
    auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? core::Json(*value) : core::Json(nullptr);
    };
    core::Json out = core::Json::object();
    out["domain"] = settings.domain;
    out["provider"] = text_or_null(settings.provider);
    out["name"] = text_or_null(settings.name);
    // The server is written as one nested object or as null, never as a partial object.
    if (settings.server) {
        core::Json server = core::Json::object();
        server["host"] = settings.server->host;
        server["port"] = settings.server->port;
        out["server"] = std::move(server);
    } else {
        out["server"] = nullptr;
    }
    out["via"] = discovery_source_name(settings.via);
    out["starttlsOnly"] = settings.starttls_only;
    return out;
}

}  // namespace lumarth::mail::detect
