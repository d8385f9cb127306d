// The domain of an address and the rules every looked-up domain meets.

#include "mail/detect/domain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumarth::mail::detect {
namespace {

struct AddressCase {
    const char* name;
    std::string address;
    std::optional<std::string> domain;
};

TEST(DomainOfAddress, TakesTheAsciiDomainAfterTheLastAtSign) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 57 + 4: 253 characters; one more is too long.
    const std::string long253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(57, 'd') + ".com";
    const AddressCase cases[] = {
        {"plain", "user@example.com", "example.com"},
        {"upper case folded", "User@Example.COM", "example.com"},
        {"blanks around the address", " \t user@example.com \n", "example.com"},
        {"no-break spaces around", "\u00a0user@example.com\u3000", "example.com"},
        {"last at sign counts", "\"a@b\"@example.org", "example.org"},
        {"international name in ASCII form", "anna@B\u00fccher.example", "xn--bcher-kva.example"},
        {"ideographic full stop", "anna@example\u3002com", "example.com"},
        {"percent-encoded letters", "anna@ex%61mple.com", "example.com"},
        {"hyphens inside labels", "anna@mail-1.ex--ample.com", "mail-1.ex--ample.com"},
        {"label of 63", "a@" + label63 + ".com", label63 + ".com"},
        {"253 characters", "a@" + long253, long253},
        {"dotted IPv4 as a URL reads it", "a@0x7f.1", "127.0.0.1"},
        {"no at sign", "user.example.com", std::nullopt},
        {"nothing before the at sign", "@example.com", std::nullopt},
        {"blank before the at sign", "us er@example.com", std::nullopt},
        {"no-break space before the at sign", "user\u00a0@example.com", std::nullopt},
        {"nothing after the at sign", "user@", std::nullopt},
        {"dotless domain", "user@localhost", std::nullopt},
        {"trailing dot", "user@example.com.", std::nullopt},
        {"empty label", "user@example..com", std::nullopt},
        {"label of 64", "a@" + label64 + ".com", std::nullopt},
        {"254 characters", "a@x" + long253, std::nullopt},
        {"label starting with a hyphen", "a@-mail.example.com", std::nullopt},
        {"label ending with a hyphen", "a@mail-.example.com", std::nullopt},
        {"underscore", "a@mail_1.example.com", std::nullopt},
        {"blank in the domain", "a@exa mple.com", std::nullopt},
        {"path after the domain", "a@example.com/evil", std::nullopt},
        {"port after the domain", "a@example.com:993", std::nullopt},
        {"encoded slash", "a@example.com%2Fevil", std::nullopt},
        {"IPv6 literal", "a@[::1]", std::nullopt},
        {"domain literal of IPv4 refused by the URL reader", "a@1.2.3.256", std::nullopt},
        {"invalid punycode", "a@xn--a.example.com", std::nullopt},
        {"symbol IDNA forbids", "a@\u2665\ufe0f\u200d.example", std::nullopt},
        {"invalid UTF-8 after decoding", "a@%ff.example.com", std::nullopt},
    };
    for (const AddressCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(domain_of_address(row.address), row.domain);
    }
}

TEST(MailDomainRules, AcceptOnlyDottedNamesOfShortAsciiLabels) {
    struct Case {
        const char* name;
        std::string domain;
        bool ok;
    };
    const Case cases[] = {
        {"two labels", "example.com", true},
        {"digits and hyphens", "1-2.example.com", true},
        {"upper case letters are letters", "Example.COM", true},
        {"empty", "", false},
        {"no dot", "example", false},
        {"leading dot", ".example.com", false},
        {"trailing dot", "example.com.", false},
        {"non-ASCII", "b\u00fccher.example", false},
        {"slash", "imap.example.com/x", false},
        {"NUL", std::string("imap\0x.example.com", 18), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_mail_domain(row.domain), row.ok);
    }
}

TEST(NormalizedAddress, TrimsAndLowerCasesWholeUnicode) {
    EXPECT_EQ(normalized_address("  Anna.\u00c4BC@Example.COM\u00a0"), "anna.\u00e4bc@example.com");
    EXPECT_EQ(normalized_address("ANNA@X.DE"), "anna@x.de");
}

}  // namespace
}  // namespace lumarth::mail::detect
