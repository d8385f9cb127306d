#include "mail/detect/autoconfig.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "core/utf8.h"
#include "mail/detect/domain.h"
#include "mail/detect/providers.h"
#include "mail/detect/public_suffix.h"

namespace lumarth::mail::detect {
namespace {

constexpr std::uint16_t kDefaultImapPort = 993;
constexpr std::size_t kMaxCandidates = 3;

// RE2 runs in time linear in the document, whatever the document holds; a backtracking engine
// would not (and std::regex overflows its stack on a large document).
const RE2& comment_pattern() {
    static const RE2 pattern(R"((?s)<!--.*?-->)", RE2::Quiet);
    return pattern;
}

// The opening tag must carry `type` and nothing else, with either kind of quotes.
const RE2& imap_server_pattern() {
    static const RE2 pattern(
        R"((?s)<incomingServer\s+type\s*=\s*["']imap["']\s*>(.*?)</incomingServer>)", RE2::Quiet);
    return pattern;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(from, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start).append(to);
        start = at + from.size();
    }
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// Code points below 32 and from 127 to 159 removed.
std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const core::Utf8Sequence seq = core::utf8_next(text);
        const bool control =
            seq.valid && (seq.code_point < 32 || (seq.code_point >= 127 && seq.code_point <= 159));
        if (!control) out.append(text.substr(0, seq.length));
        text.remove_prefix(seq.length);
    }
    return out;
}

// A decimal port with an optional "+"; absent, unreadable or 0 means the IMAP default.
std::uint16_t port_from(const std::optional<std::string>& text) {
    if (!text) return kDefaultImapPort;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return kDefaultImapPort;
    }
    return port == 0 ? kDefaultImapPort : port;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t inner = start + open.size();
    const std::size_t end = text.find(close, inner);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(core::trim_unicode_white_space(text.substr(inner, end - inner)));
    // One pass each, in this order: "&amp;lt;" becomes "&lt;", never "<".
    replace_all(value, "&lt;", "<");
    replace_all(value, "&gt;", ">");
    replace_all(value, "&quot;", "\"");
    replace_all(value, "&apos;", "'");
    replace_all(value, "&amp;", "&");
    return value;
}

AutoconfigResult parse_autoconfig(std::string_view document, std::string_view domain) {
    std::string text(document);
    RE2::GlobalReplace(&text, comment_pattern(), "");

    std::optional<std::string> display_name;
    if (auto name = xml_tag_text(text, "displayName"); name && !name->empty()) {
        display_name = without_control_characters(*name);
    }

    bool without_direct_tls = false;
    re2::StringPiece rest(text);
    re2::StringPiece inner;
    while (RE2::FindAndConsume(&rest, imap_server_pattern(), &inner)) {
        const std::string_view server(inner.data(), inner.size());
        std::string host = xml_tag_text(server, "hostname").value_or("");
        replace_all(host, "%EMAILDOMAIN%", domain);
        host = ascii_lower(host);
        if (!is_mail_domain(host)) continue;  // as if the server were not listed
        const std::uint16_t port = port_from(xml_tag_text(server, "port"));
        const auto socket_type = xml_tag_text(server, "socketType");
        if (socket_type && equals_ignoring_ascii_case(*socket_type, "SSL")) {
            return AutoconfigResult{AutoconfigResult::Kind::direct_tls, std::move(host), port,
                                    std::move(display_name)};
        }
        without_direct_tls = true;
    }
    if (without_direct_tls) {
        return AutoconfigResult{
            AutoconfigResult::Kind::starttls_only, {}, 0, std::move(display_name)};
    }
    return AutoconfigResult{};
}

DiscoveredSettings preset_by_server(std::string_view domain, const AutoconfigResult& result) {
    DiscoveredSettings settings = discovered_base(std::string(domain));
    settings.name = result.display_name;
    settings.via = DiscoverySource::ispdb;
    if (result.kind != AutoconfigResult::Kind::direct_tls) {
        settings.starttls_only = result.kind == AutoconfigResult::Kind::starttls_only;
        return settings;
    }
    const auto presets = mail_presets();
    const auto same_host = std::find_if(presets.begin(), presets.end(), [&](const MailPreset& p) {
        return !p.imap_host.empty() && equals_ignoring_ascii_case(p.imap_host, result.host);
    });
    if (same_host != presets.end() && same_host->port == result.port) {
        settings.provider = std::string(same_host->id);
        return settings;
    }
    settings.provider = "imap";
    settings.server = MailServer{result.host, result.port};
    return settings;
}

std::vector<std::string> autoconfig_candidates(std::string_view domain,
                                               std::span<const std::string> mx_hosts) {
    std::vector<std::string> candidates{std::string(domain)};
    for (const std::string& raw : mx_hosts) {
        if (candidates.size() >= kMaxCandidates) break;
        const std::string host = ascii_lower(without_trailing_dots(raw));
        if (!is_mail_domain(host)) continue;
        auto registrable = registrable_domain(host);
        if (!registrable || !is_mail_domain(*registrable)) continue;
        if (std::find(candidates.begin(), candidates.end(), *registrable) != candidates.end()) {
            continue;
        }
        candidates.push_back(std::move(*registrable));
    }
    return candidates;
}

}  // namespace lumarth::mail::detect
