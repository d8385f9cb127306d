#include <libpsl.h>

#include "core/utf8.h"
#include "mail/sanitize/patterns.h"
#include "mail/sanitize/sanitize.h"

namespace lumarth::mail {
namespace {

// The newest of libpsl's built-in list and the system's publicsuffix data; loaded once.
const psl_ctx_t* suffix_list() {
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return psl;
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view host) {
    std::string name(core::trim_unicode_white_space(host));
    while (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    const psl_ctx_t* psl = suffix_list();
    if (!psl) return std::nullopt;
    const char* found = psl_registrable_domain(psl, name.c_str());
    if (!found) return std::nullopt;
    std::string domain(found);
    std::size_t dot = domain.find('.');
    if (dot == std::string::npos) return std::nullopt;
    // The list's default rule makes any last label a suffix; only listed suffixes count, so a bare
    // IP address or an unknown top-level name has no registrable domain.
    const std::string suffix = domain.substr(dot + 1);
    if (!psl_is_public_suffix2(psl, suffix.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE)) {
        return std::nullopt;
    }
    return domain;
}

std::optional<std::string> domain_in_text(std::string_view text) {
    const re2::RE2& re = patterns::domain();
    std::size_t pos = 0;
    re2::StringPiece group[2];
    while (pos <= text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, group, 2)) {
        if (auto domain = registrable_domain(patterns::view(group[1]))) return domain;
        std::size_t end = static_cast<std::size_t>(patterns::view(group[0]).data() +
                                                   patterns::view(group[0]).size() - text.data());
        pos = end > pos ? end : pos + 1;
    }
    return std::nullopt;
}

}  // namespace lumarth::mail
