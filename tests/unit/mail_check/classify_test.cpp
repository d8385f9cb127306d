// Classification of one message by its sender, subject and List-Unsubscribe header.

#include "mail/classify/classify.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumarth::mail {
namespace {

using K = FindingKind;
using C = FindingCategory;

struct Row {
    const char* name;
    std::string from;
    std::string subject;
    bool unsubscribe;
    std::optional<Classification> expected;
};

Classification is(std::string domain, K kind, std::optional<C> category = std::nullopt) {
    return Classification{std::move(domain), kind, category};
}

TEST(ClassifyMail, Table) {
    const DomainSet brokers = {"peoplefinder-example.com", "gmx.de"};
    const std::string long_subject = std::string(10'000, 'x') + " reset your password";
    const std::vector<Row> rows = {
        // Each kind and category.
        {"breach", "news@shop-example.com", "Notice of Data Breach", false,
         is("shop-example.com", K::security_alert, C::breach_notice)},
        {"password reset", "no-reply@shop-example.com", "Reset your password", false,
         is("shop-example.com", K::security_alert, C::password_reset)},
        {"new sign-in", "a@shop-example.com", "New sign-in from Firefox on Linux", false,
         is("shop-example.com", K::security_alert, C::new_sign_in)},
        {"security notice", "a@shop-example.com", "Your password was changed", false,
         is("shop-example.com", K::security_alert, C::security_notice)},
        {"account", "hello@shop-example.com", "Please verify your email address", false,
         is("shop-example.com", K::account)},
        {"newsletter", "news@shop-example.com", "Our spring sale", true,
         is("shop-example.com", K::newsletter)},
        {"nothing said", "news@shop-example.com", "Our spring sale", false, std::nullopt},
        {"broker", "info@peoplefinder-example.com", "Hello", false,
         is("peoplefinder-example.com", K::broker)},
        // The order of the rules.
        {"broker wins over a breach subject", "x@mail.peoplefinder-example.com", "Data breach",
         true, is("peoplefinder-example.com", K::broker)},
        {"broker checked before the consumer list", "someone@gmx.de", "Hi", false,
         is("gmx.de", K::broker)},
        {"breach table before the reset table", "a@shop-example.com",
         "Security incident: reset your password", false,
         is("shop-example.com", K::security_alert, C::breach_notice)},
        {"'password was reset' is no reset phrase", "a@shop-example.com", "Your password was reset",
         true, is("shop-example.com", K::newsletter)},
        {"'password was reset' without unsubscribe", "a@shop-example.com",
         "Your password was reset", false, std::nullopt},
        {"account wins over newsletter", "a@shop-example.com", "Welcome to our newsletter", true,
         is("shop-example.com", K::account)},
        // Letter case, German and odd subjects.
        {"capitals with umlaut", "service@bank-beispiel.de", "PASSWORT ZURÜCKSETZEN", false,
         is("bank-beispiel.de", K::security_alert, C::password_reset)},
        {"german new device", "service@bank-beispiel.de", "Neues Gerät angemeldet", false,
         is("bank-beispiel.de", K::security_alert, C::new_sign_in)},
        {"10 000 characters before the phrase", "a@shop-example.com", long_subject, false,
         is("shop-example.com", K::security_alert, C::password_reset)},
        {"invalid UTF-8 in the subject", "a@shop-example.com", "Welcome to \xff\xfe shop", false,
         is("shop-example.com", K::account)},
        // Senders.
        {"display name and angle brackets", "Shop <Alerts@Shop-Example.COM>", "Reset password",
         false, is("shop-example.com", K::security_alert, C::password_reset)},
        {"display name that looks like a domain", "\"bank.com\" <x@evil-shop.net>",
         "Reset password", false, is("evil-shop.net", K::security_alert, C::password_reset)},
        {"at sign inside the display name", "\"support@bank.com\" <x@evil-shop.net>", "Welcome to",
         false, is("evil-shop.net", K::account)},
        {"three labels below a two-label suffix", "alerts@mail.eu.bank-example.co.uk",
         "Security alert", false, is("bank-example.co.uk", K::security_alert, C::security_notice)},
        {"trailing dot and white space", "a@ Shop-Example.com. ", "Welcome to", false,
         is("shop-example.com", K::account)},
        {"consumer domain with a breach subject", "friend@gmail.com", "Data breach", false,
         std::nullopt},
        {"consumer domain below a host", "friend@mail.gmx.net", "Welcome to", false, std::nullopt},
        {"non-ASCII domain", "info@bänk.de", "Welcome to", false, std::nullopt},
        {"punycode domain is plain ASCII", "info@xn--bnk-qla.de", "Welcome to", false,
         is("xn--bnk-qla.de", K::account)},
        {"no dot after the at sign", "root@localhost", "Welcome to", false, std::nullopt},
        {"no at sign", "shop-example.com", "Welcome to", false, std::nullopt},
        {"empty sender", "", "Welcome to", false, std::nullopt},
        {"the domain is a public suffix", "x@co.uk", "Welcome to", false, std::nullopt},
        {"an unlisted top-level name", "x@shop.internal", "Welcome to", false, std::nullopt},
        {"a label the service refuses", "x@-shop.com", "Welcome to", false, std::nullopt},
        {"a label too long for the service", "x@" + std::string(64, 'a') + ".com", "Welcome to",
         false, std::nullopt},
        {"IP literal", "x@[192.0.2.1]", "Welcome to", false, std::nullopt},
        {"numeric address", "x@192.0.2.1", "Welcome to", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeaderSummary header{row.from, row.subject, 1'700'000'000, row.unsubscribe};
        EXPECT_EQ(classify_mail(header, brokers), row.expected);
    }
}

TEST(ClassifyMail, EmptyBrokerSetClassifiesBySubject) {
    HeaderSummary header{"info@peoplefinder-example.com", "Welcome to", 0, false};
    EXPECT_EQ(classify_mail(header, {}), is("peoplefinder-example.com", K::account));
}

TEST(ClassifyMail, ConsumerDomainsAreThirtySixDistinctRegistrableNames) {
    const auto& domains = consumer_mail_domains();
    EXPECT_EQ(domains.size(), 36u);
    std::set<std::string_view> distinct(domains.begin(), domains.end());
    EXPECT_EQ(distinct.size(), domains.size());
    for (std::string_view domain : domains) {
        SCOPED_TRACE(std::string(domain));
        // Each is what the sender rule yields for it, so the comparison can ever match.
        EXPECT_EQ(sender_registrable_domain("a@" + std::string(domain)), std::string(domain));
        HeaderSummary header{"a@" + std::string(domain), "Security alert: data breach", 0, true};
        EXPECT_EQ(classify_mail(header, {}), std::nullopt);
    }
}

}  // namespace
}  // namespace lumarth::mail
