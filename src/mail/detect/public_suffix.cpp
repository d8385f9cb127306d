#include "mail/detect/public_suffix.h"

#include <libpsl.h>

#include "mail/detect/domain.h"

namespace lumarth::mail::detect {
namespace {

// Loaded once; libpsl only reads it afterwards, so every thread may share it.
const psl_ctx_t* suffix_list() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// libpsl gives wrong answers for empty labels and upper case, so only proper names reach it.
std::optional<std::string> ask(std::string_view domain,
                               const char* (*lookup)(const psl_ctx_t*, const char*)) {
    const std::string name = ascii_lower(domain);
    if (!is_mail_domain(name)) return std::nullopt;
    const psl_ctx_t* list = suffix_list();
    if (!list) return std::nullopt;
    const char* found = lookup(list, name.c_str());
    if (!found || *found == '\0') return std::nullopt;
    return std::string(found);
}

}  // namespace

std::optional<std::string> public_suffix(std::string_view domain) {
    return ask(domain, &psl_unregistrable_domain);
}

std::optional<std::string> registrable_domain(std::string_view domain) {
    return ask(domain, &psl_registrable_domain);
}

}  // namespace lumarth::mail::detect
