// The provider tables. Host names and domains are the providers' own published values: the IMAP
// servers from their set-up pages, the address domains they hand out, and the host names their
// MX records point to.
#include "mail/detect/providers.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace lumarth::mail::detect {
namespace {

using enum AuthMethod;

// Method lists in the order mail_presets_json reports them; Gmail offers Google sign-in before an
// app password.
constexpr std::array kGoogleThenPassword{google, app_password};
constexpr std::array kMicrosoftOnly{microsoft};
constexpr std::array kPasswordOnly{app_password};

// The declared size must equal the row count: extra rows do not compile, and missing ones would
// leave empty rows. The "imap" row has an empty host. "proton", used by the domain and MX tables,
// has no row, so preset_by_id finds nothing for it.
constexpr std::array<MailPreset, 13> kPresets{{
    {"gmail", "Gmail", "gmail", "imap.gmail.com", kGoogleThenPassword},
    {"outlook", "Outlook, Hotmail, Live", "outlook", "outlook.office365.com", kMicrosoftOnly},
    {"gmx", "GMX", "gmx", "imap.gmx.net", kPasswordOnly},
    {"gmxcom", "GMX.com", "gmx", "imap.gmx.com", kPasswordOnly},
    {"webde", "WEB.DE", "webde", "imap.web.de", kPasswordOnly},
    {"tonline", "T-Online", "tonline", "secureimap.t-online.de", kPasswordOnly},
    {"yahoo", "Yahoo Mail", "yahoo", "imap.mail.yahoo.com", kPasswordOnly},
    {"icloud", "iCloud Mail", "icloud", "imap.mail.me.com", kPasswordOnly},
    {"aol", "AOL Mail", "imap", "imap.aol.com", kPasswordOnly},
    {"posteo", "Posteo", "imap", "posteo.de", kPasswordOnly},
    {"mailboxorg", "mailbox.org", "imap", "imap.mailbox.org", kPasswordOnly},
    {"freenet", "freenet Mail", "imap", "mx.freenet.de", kPasswordOnly},
    {"imap", "Other (IMAP)", "imap", "", kPasswordOnly},
}};

// Each row maps an address domain, or a pattern with "*", to a preset id or to "proton"; as above,
// the declared size must match the rows.
constexpr std::array<DomainPattern, 35> kDomainPatterns{{
    {"gmail.com", "gmail"},
    {"googlemail.com", "gmail"},
    {"outlook.*", "outlook"},
    {"hotmail.*", "outlook"},
    {"live.*", "outlook"},
    {"msn.com", "outlook"},
    {"windowslive.com", "outlook"},
    {"gmx.de", "gmx"},
    {"gmx.net", "gmx"},
    {"gmx.at", "gmx"},
    {"gmx.ch", "gmx"},
    {"gmx.eu", "gmx"},
    {"gmx.info", "gmx"},
    {"gmx.biz", "gmx"},
    {"gmx.org", "gmx"},
    // After the German brand's domains, so it takes only the international ones.
    {"gmx.*", "gmxcom"},
    {"web.de", "webde"},
    {"t-online.de", "tonline"},
    {"magenta.de", "tonline"},
    {"yahoo.*", "yahoo"},
    {"ymail.com", "yahoo"},
    {"rocketmail.com", "yahoo"},
    {"myyahoo.com", "yahoo"},
    {"icloud.com", "icloud"},
    {"me.com", "icloud"},
    {"mac.com", "icloud"},
    {"aol.*", "aol"},
    {"aim.com", "aol"},
    {"posteo.*", "posteo"},
    {"mailbox.org", "mailboxorg"},
    {"freenet.de", "freenet"},
    {"proton.me", "proton"},
    {"protonmail.com", "proton"},
    {"protonmail.ch", "proton"},
    {"pm.me", "proton"},
}};

// Each suffix starts with a dot and carries the provider name that MX detection reports in
// DiscoveredSettings::name.
constexpr std::array<MxSuffix, 6> kMxSuffixes{{
    {".google.com", "gmail", "Google Workspace"},
    {".googlemail.com", "gmail", "Google Workspace"},
    {".mail.protection.outlook.com", "outlook", "Microsoft 365"},
    {".mail.icloud.com", "icloud", "iCloud Mail"},
    {".protonmail.ch", "proton", "Proton Mail"},
    {".mailbox.org", "mailboxorg", "mailbox.org"},
}};

}  // namespace

// The spans view static constant arrays, so they stay valid for the life of the program.
std::span<const MailPreset> mail_presets() {
    return kPresets;
}

std::span<const DomainPattern> domain_patterns() {
    return kDomainPatterns;
}

std::span<const MxSuffix> mx_suffixes() {
    return kMxSuffixes;
}

// A linear search over the thirteen rows; the pointer points into the static table and never needs
// freeing.
const MailPreset* preset_by_id(std::string_view id) {
    for (const MailPreset& preset : kPresets) {
        if (preset.id == id) return &preset;
    }
    return nullptr;
}

std::optional<ConnectPreset> connect_preset_by_id(std::string_view id) {
    const MailPreset* preset = preset_by_id(id);
    if (!preset) return std::nullopt;
    // Copies every field into owning strings and a vector, so the result does not refer to the
    // static table.
    return ConnectPreset{std::string(preset->id), std::string(preset->service_provider),
                         std::string(preset->imap_host), preset->port,
                         std::vector<AuthMethod>(preset->methods.begin(), preset->methods.end())};
}

// Shape: {"oauth":{"google":…,"microsoft":…},"presets":[{"id","methods","name"},…]}. Every preset
// is listed with all its methods, and the flags are only reported beside them, never used to
// filter the list.
core::Json mail_presets_json(OAuthAvailability oauth) {
    core::Json flags = core::Json::object();
    flags["google"] = oauth.google;
    flags["microsoft"] = oauth.microsoft;
    core::Json presets = core::Json::array();
    for (const MailPreset& preset : kPresets) {
        core::Json methods = core::Json::array();
        // Method names come from auth_method_name, in the preset's own order.
        for (AuthMethod method : preset.methods) methods.push_back(auth_method_name(method));
        core::Json row = core::Json::object();
        row["id"] = preset.id;
        row["methods"] = std::move(methods);
        row["name"] = preset.name;
        presets.push_back(std::move(row));
    }
    core::Json out = core::Json::object();
    out["oauth"] = std::move(flags);
    out["presets"] = std::move(presets);
    return out;
}

}  // namespace lumarth::mail::detect
