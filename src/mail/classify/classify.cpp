#include "mail/classify/classify.h"

#include <libpsl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "mail/imap/lowercase.h"

namespace lumarth::mail {
namespace {

using namespace std::string_view_literals;

// All phrases are lower case and searched as substrings of the lower-cased subject; the tables
// are tried in the order of classify_mail's rules, and each table in its own order.

constexpr std::array kBreachPhrases = {
    "data breach"sv,
    "data security incident"sv,
    "security incident"sv,
    "cybersecurity incident"sv,
    "data incident"sv,
    "notice of data"sv,
    "notice of a data"sv,
    "data leak"sv,
    "your data may have been"sv,
    "your information may have been"sv,
    "personal information may have been"sv,
    "datenpanne"sv,
    "datenleck"sv,
    "datenschutzvorfall"sv,
    "datenschutzverletzung"sv,
    "sicherheitsvorfall"sv,
    "cyberangriff"sv,
    "hackerangriff"sv,
    "ihre daten könnten"sv,
    "deine daten könnten"sv,
};

constexpr std::array kPasswordResetPhrases = {
    "reset your password"sv,           "password reset"sv,         "reset password"sv,
    "forgot your password"sv,          "forgotten password"sv,     "passwort zurücksetzen"sv,
    "passwort zurückzusetzen"sv,       "passwort-zurücksetzung"sv, "zurücksetzen ihres passworts"sv,
    "zurücksetzen deines passworts"sv, "passwort vergessen"sv,     "kennwort zurücksetzen"sv,
};

constexpr std::array kNewSignInPhrases = {
    "new sign-in"sv,
    "new sign in"sv,
    "new login"sv,
    "new log-in"sv,
    "sign-in attempt"sv,
    "login attempt"sv,
    "unusual sign-in"sv,
    "unusual login"sv,
    "suspicious sign-in"sv,
    "suspicious login"sv,
    "new device"sv,
    "signed in from"sv,
    "logged in from"sv,
    "neue anmeldung"sv,
    "anmeldeversuch"sv,
    "neues gerät"sv,
    "ungewöhnliche anmeldung"sv,
    "verdächtige anmeldung"sv,
};

constexpr std::array kSecurityPhrases = {
    "security alert"sv,
    "security notice"sv,
    "security warning"sv,
    "your password was changed"sv,
    "your password has been changed"sv,
    "password changed"sv,
    "password has been changed"sv,
    "account locked"sv,
    "account has been locked"sv,
    "account suspended"sv,
    "two-factor authentication"sv,
    "2-step verification"sv,
    "unauthorized"sv,
    "compromised"sv,
    "sicherheitswarnung"sv,
    "sicherheitshinweis"sv,
    "sicherheitsbenachrichtigung"sv,
    "passwort wurde geändert"sv,
    "passwort geändert"sv,
    "kennwort wurde geändert"sv,
    "konto gesperrt"sv,
    "zwei-faktor"sv,
    "zweistufige"sv,
};

constexpr std::array kAccountPhrases = {
    "welcome to"sv,
    "welcome aboard"sv,
    "willkommen bei"sv,
    "willkommen auf"sv,
    "herzlich willkommen"sv,
    "verify your email"sv,
    "verify your e-mail"sv,
    "verify your account"sv,
    "confirm your email"sv,
    "confirm your e-mail"sv,
    "confirm your account"sv,
    "confirm your registration"sv,
    "activate your account"sv,
    "e-mail-adresse bestätigen"sv,
    "e-mail adresse bestätigen"sv,
    "bestätige deine e-mail"sv,
    "bestätigen sie ihre e-mail"sv,
    "bitte bestätige"sv,
    "bitte bestätigen"sv,
    "konto aktivieren"sv,
    "aktiviere dein konto"sv,
    "thanks for signing up"sv,
    "thank you for signing up"sv,
    "thanks for registering"sv,
    "thank you for registering"sv,
    "danke für deine registrierung"sv,
    "vielen dank für ihre registrierung"sv,
    "your account has been created"sv,
    "account created"sv,
    "dein konto wurde erstellt"sv,
    "ihr konto wurde erstellt"sv,
    "complete your registration"sv,
    "registrierung abschließen"sv,
    "registrierung bestätigen"sv,
};

static_assert(kBreachPhrases.size() == 20);
static_assert(kPasswordResetPhrases.size() == 12);
static_assert(kNewSignInPhrases.size() == 18);
static_assert(kSecurityPhrases.size() == 23);
static_assert(kAccountPhrases.size() == 34);

// The public domains of the large web-mail services (international, German and privacy-focused,
// with their country and legacy domains).
constexpr std::array<std::string_view, 36> kConsumerDomains = {
    "gmail.com"sv,      "googlemail.com"sv, "outlook.com"sv,    "hotmail.com"sv,  "live.com"sv,
    "msn.com"sv,        "outlook.de"sv,     "hotmail.de"sv,     "live.de"sv,      "yahoo.com"sv,
    "yahoo.de"sv,       "ymail.com"sv,      "rocketmail.com"sv, "aol.com"sv,      "aol.de"sv,
    "icloud.com"sv,     "me.com"sv,         "mac.com"sv,        "gmx.de"sv,       "gmx.net"sv,
    "gmx.at"sv,         "gmx.ch"sv,         "gmx.com"sv,        "mail.com"sv,     "web.de"sv,
    "t-online.de"sv,    "freenet.de"sv,     "posteo.de"sv,      "mailbox.org"sv,  "proton.me"sv,
    "protonmail.com"sv, "protonmail.ch"sv,  "pm.me"sv,          "tutanota.com"sv, "tutanota.de"sv,
    "tuta.io"sv,
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The newest of libpsl's built-in list and the system's publicsuffix data; loaded once.
const psl_ctx_t* suffix_list() {
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return psl;
}

// What the service accepts as a domain: labels of 1 to 63 characters that do not start with a
// hyphen, 253 characters in all. A finding outside that would make the service refuse the whole
// upload, and with it every later check of the mailbox.
bool service_accepts(std::string_view domain) {
    if (domain.size() < 3 || domain.size() > 253) return false;
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        const std::size_t length = end - start;
        if (length == 0 || length > 63 || domain[start] == '-') return false;
        start = end + 1;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The subject lower-cased with full Unicode rules; plain ASCII takes the short way, into a
// buffer the thread keeps, so the common case allocates nothing.
std::string_view lower_subject(std::string_view subject, std::string& buffer) {
    if (is_ascii(subject)) {
        buffer.assign(subject);
        for (char& c : buffer) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    } else {
        buffer = unicode_lower(subject);
    }
    return buffer;
}

}  // namespace

std::string_view finding_kind_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::account:
            return "account";
        case FindingKind::newsletter:
            return "newsletter";
        case FindingKind::security_alert:
            return "security_alert";
        case FindingKind::broker:
            return "broker";
    }
    return "account";
}

std::string_view finding_category_name(FindingCategory category) {
    switch (category) {
        case FindingCategory::password_reset:
            return "password_reset";
        case FindingCategory::new_sign_in:
            return "new_sign_in";
        case FindingCategory::security_notice:
            return "security_notice";
        case FindingCategory::breach_notice:
            return "breach_notice";
    }
    return "password_reset";
}

const std::array<std::string_view, 36>& consumer_mail_domains() {
    return kConsumerDomains;
}

namespace {

// The registrable part of a lower-case ASCII domain by the suffix list, or none.
std::optional<std::string> registrable_of(const std::string& domain) {
    const psl_ctx_t* psl = suffix_list();
    if (!psl) return std::nullopt;
    const char* found = psl_registrable_domain(psl, domain.c_str());
    if (!found) return std::nullopt;
    std::string_view registrable(found);
    const std::size_t dot = registrable.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // Only suffixes the list names count: an unknown top-level name is no organisation's domain.
    const std::string suffix(registrable.substr(dot + 1));
    if (!psl_is_public_suffix2(psl, suffix.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE)) {
        return std::nullopt;
    }
    if (!service_accepts(registrable)) return std::nullopt;
    return std::string(registrable);
}

// The suffix list is the costly step, and an inbox has few distinct sender domains: each thread
// remembers its recent answers. The view returned stays valid until the thread's next call.
std::optional<std::string_view> cached_registrable(std::string_view from) {
    // 1. The address: between the last angle brackets when they come in that order.
    std::string_view address = from;
    const std::size_t open = from.rfind('<');
    const std::size_t close = from.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        address = from.substr(open + 1, close - open - 1);
    }
    address = trim(address);

    // 2.-3. The domain after the last at sign: plain ASCII with at least one dot.
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view raw = trim(address.substr(at + 1));
    while (!raw.empty() && raw.back() == '.') raw.remove_suffix(1);
    if (raw.empty() || raw.find('.') == std::string_view::npos) return std::nullopt;
    thread_local std::string domain;
    domain.assign(raw);
    for (char& c : domain) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
            return std::nullopt;
        }
    }

    // 4. The public suffix and the one label before it.
    constexpr std::size_t kCacheLimit = 4096;
    thread_local std::map<std::string, std::optional<std::string>, std::less<>> cache;
    auto known = cache.find(std::string_view(domain));
    if (known == cache.end()) {
        if (cache.size() >= kCacheLimit) cache.clear();
        known = cache.emplace(domain, registrable_of(domain)).first;
    }
    if (!known->second) return std::nullopt;
    return std::string_view(*known->second);
}

// Which phrase tables the subject matches, as bits in table order, from one pass over it: at each
// position only the phrases that begin with its byte are compared.
struct PhraseIndex {
    struct Entry {
        std::string_view phrase;
        std::uint8_t table;
    };
    std::array<std::vector<Entry>, 256> by_first;

    PhraseIndex() {
        auto add = [this](const auto& phrases, std::uint8_t table) {
            for (std::string_view p : phrases) {
                by_first[static_cast<unsigned char>(p.front())].push_back({p, table});
            }
        };
        add(kBreachPhrases, 0);
        add(kPasswordResetPhrases, 1);
        add(kNewSignInPhrases, 2);
        add(kSecurityPhrases, 3);
        add(kAccountPhrases, 4);
    }

    unsigned matches(std::string_view text) const {
        unsigned found = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (const Entry& e : by_first[static_cast<unsigned char>(text[i])]) {
                if ((found & (1u << e.table)) != 0) continue;
                if (text.size() - i >= e.phrase.size() &&
                    std::memcmp(text.data() + i, e.phrase.data(), e.phrase.size()) == 0) {
                    found |= 1u << e.table;
                }
            }
        }
        return found;
    }
};

const PhraseIndex& phrase_index() {
    static const PhraseIndex index;
    return index;
}

}  // namespace

std::optional<std::string> sender_registrable_domain(std::string_view from) {
    auto domain = cached_registrable(from);
    if (!domain) return std::nullopt;
    return std::string(*domain);
}

std::optional<ClassificationView> classify_mail_view(const HeaderSummary& header,
                                                     const DomainSet& brokers) {
    const std::optional<std::string_view> domain = cached_registrable(header.from);
    if (!domain) return std::nullopt;

    // 5.-6. Brokers first, then the consumer services.
    if (brokers.contains(*domain)) return ClassificationView{*domain, FindingKind::broker, {}};
    if (std::ranges::find(kConsumerDomains, *domain) != kConsumerDomains.end()) {
        return std::nullopt;
    }

    // 7. The subject; the first table in order that matches decides.
    thread_local std::string buffer;
    const unsigned found = phrase_index().matches(lower_subject(header.subject, buffer));
    constexpr std::array<FindingCategory, 4> kAlerts = {
        FindingCategory::breach_notice, FindingCategory::password_reset,
        FindingCategory::new_sign_in, FindingCategory::security_notice};
    for (std::size_t table = 0; table < kAlerts.size(); ++table) {
        if (found & (1u << table)) {
            return ClassificationView{*domain, FindingKind::security_alert, kAlerts[table]};
        }
    }
    if (found & (1u << 4)) return ClassificationView{*domain, FindingKind::account, {}};
    if (header.list_unsubscribe) return ClassificationView{*domain, FindingKind::newsletter, {}};
    return std::nullopt;
}

std::optional<Classification> classify_mail(const HeaderSummary& header, const DomainSet& brokers) {
    auto view = classify_mail_view(header, brokers);
    if (!view) return std::nullopt;
    return Classification{std::string(view->domain), view->kind, view->category};
}

}  // namespace lumarth::mail
