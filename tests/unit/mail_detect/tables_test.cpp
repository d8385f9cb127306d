// Detection from the saved mailboxes, the address-domain table and the MX table, and the order
// MX answers are used in.

#include "mail/detect/tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/detect/domain.h"
#include "mail/detect/mx.h"
#include "mail/detect/public_suffix.h"

namespace lumarth::mail::detect {
namespace {

TEST(DomainTable, WholeDomainsAndLabelsBeforeExactlyThePublicSuffix) {
    struct Case {
        const char* name;
        const char* domain;
        std::optional<std::string_view> provider;
    };
    const Case cases[] = {
        {"whole domain", "gmail.com", "gmail"},
        {"second whole domain", "googlemail.com", "gmail"},
        {"German brand before the wildcard", "gmx.de", "gmx"},
        {"wildcard after the German rows", "gmx.com", "gmxcom"},
        {"wildcard over a two-label suffix", "gmx.co.uk", "gmxcom"},
        {"outlook wildcard", "hotmail.co.uk", "outlook"},
        {"outlook wildcard on a country code", "live.fr", "outlook"},
        {"yahoo over a two-label suffix", "yahoo.co.jp", "yahoo"},
        {"aol wildcard", "aol.de", "aol"},
        {"posteo wildcard", "posteo.net", "posteo"},
        {"provider without a preset", "proton.me", "proton"},
        {"sub-domain of a wildcard's domain", "mail.gmx.co.uk", std::nullopt},
        {"label followed by more than the suffix", "gmx.example.co.uk", std::nullopt},
        {"label followed by a registrable name", "gmx.example.com", std::nullopt},
        {"label as a longer word", "notgmx.de", std::nullopt},
        {"label with a longer first label", "gmxx.de", std::nullopt},
        {"sub-domain of a whole domain", "mail.gmail.com", std::nullopt},
        {"unknown domain", "example.org", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(domain_table_match(row.domain), row.provider);
    }
}

TEST(PublicSuffix, AnswersOnlyForWellFormedNames) {
    EXPECT_EQ(public_suffix("gmx.co.uk"), "co.uk");
    EXPECT_EQ(public_suffix("Mail.Example.COM"), "com");
    EXPECT_EQ(registrable_domain("mx1.mail.example.co.uk"), "example.co.uk");
    EXPECT_EQ(registrable_domain("co.uk"), std::nullopt);
    EXPECT_EQ(public_suffix("a..b"), std::nullopt);
    EXPECT_EQ(registrable_domain("x.example.com."), std::nullopt);
    EXPECT_EQ(registrable_domain("b\u00fccher.example.com"), std::nullopt);
}

TEST(MxTable, FirstHostThatEndsWithARowDecides) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::optional<std::string> provider;
        std::optional<std::string> display;
    };
    const Case cases[] = {
        {"Google row 1", {"aspmx.l.google.com"}, "gmail", "Google Workspace"},
        {"Google row 2", {"aspmx2.googlemail.com"}, "gmail", "Google Workspace"},
        {"Microsoft 365", {"example-com.mail.protection.outlook.com"}, "outlook", "Microsoft 365"},
        {"iCloud", {"mx01.mail.icloud.com"}, "icloud", "iCloud Mail"},
        {"Proton", {"mailsec.protonmail.ch"}, "proton", "Proton Mail"},
        {"mailbox.org", {"mxext1.mailbox.org"}, "mailboxorg", "mailbox.org"},
        {"trailing dots and capitals", {"ALT1.ASPMX.L.GOOGLE.COM.."}, "gmail", "Google Workspace"},
        {"first host wins over a later host's earlier row",
         {"mx01.mail.icloud.com", "aspmx.l.google.com"},
         "icloud",
         "iCloud Mail"},
        {"unknown hosts are passed over",
         {"mx.example.net", "mail.protonmail.ch"},
         "proton",
         "Proton Mail"},
        {"the provider's own domain is not a proper sub-name", {"google.com"}, {}, {}},
        {"a longer word before the suffix", {"mx.evilgoogle.com"}, {}, {}},
        {"no hosts", {}, {}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const MxSuffix* hit = mx_table_match(row.hosts);
        const DiscoveredSettings found = detect_from_mx("example.com", row.hosts);
        EXPECT_EQ(found.domain, "example.com");
        EXPECT_EQ(found.provider, row.provider);
        EXPECT_EQ(found.name, row.display);
        EXPECT_EQ(found.server, std::nullopt);
        EXPECT_EQ(found.via, row.provider ? DiscoverySource::mx : DiscoverySource::none);
        EXPECT_EQ(hit != nullptr, row.provider.has_value());
    }
}

LocalMailbox saved_mailbox(std::string address, std::string provider, std::string host = "h",
                           std::uint16_t port = 993) {
    LocalMailbox m;
    m.id = "id-" + address;
    m.owner = "account";
    m.address = std::move(address);
    m.provider = std::move(provider);
    m.host = std::move(host);
    m.port = port;
    return m;
}

TEST(DetectWithoutLookup, SavedMailboxesFirstThenTheDomainTable) {
    const std::vector<LocalMailbox> saved = {
        saved_mailbox("me@corp.example", "imap", "imap.corp.example", 10993),
        saved_mailbox("me@gmail.com", "outlook"),
        saved_mailbox("old@legacy.example", "legacy-provider"),
        saved_mailbox("old@legacy.example", "imap", "later.example", 993),
        saved_mailbox("g@hosted.example", "gmail", "imap.gmail.com", 993),
    };
    struct Case {
        const char* name;
        const char* address;
        std::optional<DiscoveredSettings> expected;
    };
    auto settings = [](std::string domain, std::optional<std::string> provider, DiscoverySource via,
                       std::optional<MailServer> server = std::nullopt) {
        DiscoveredSettings s = discovered_base(std::move(domain));
        s.provider = std::move(provider);
        s.via = via;
        s.server = std::move(server);
        return s;
    };
    const Case cases[] = {
        {"saved custom IMAP mailbox with its own server", " ME@Corp.Example ",
         settings("corp.example", "imap", DiscoverySource::saved,
                  MailServer{"imap.corp.example", 10993})},
        {"saved mailbox beats the domain table", "me@gmail.com",
         settings("gmail.com", "outlook", DiscoverySource::saved)},
        {"saved preset mailbox has no server", "g@hosted.example",
         settings("hosted.example", "gmail", DiscoverySource::saved)},
        {"unknown saved provider is passed over, later rows too", "old@legacy.example",
         std::nullopt},
        {"domain table", "someone@gmail.com",
         settings("gmail.com", "gmail", DiscoverySource::domain)},
        {"nothing known", "someone@corp.example", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(detect_without_lookup(row.address, *domain_of_address(row.address), saved),
                  row.expected);
    }
}

TEST(MxOrder, LowestPreferenceFirstAnswerOrderKeptForTies) {
    const std::vector<MxRecord> answer = {
        {20, "backup.example.net."}, {10, "B.example.net"}, {5, "first.example.net"},
        {10, "a.example.net."},      {10, "C.EXAMPLE.NET"},
    };
    EXPECT_EQ(mx_hosts_in_order(answer),
              (std::vector<std::string>{"first.example.net", "b.example.net", "a.example.net",
                                        "c.example.net", "backup.example.net"}));
    EXPECT_TRUE(mx_hosts_in_order({}).empty());
}

}  // namespace
}  // namespace lumarth::mail::detect
