// The fixed provider tables: their counts, order and forms, and the mail_presets answer.

#include "mail/detect/providers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mail/detect/domain.h"

namespace lumarth::mail::detect {
namespace {

TEST(ProviderTables, PresetsAreTheThirteenRowsInOrder) {
    const std::vector<std::string> ids = {"gmail",      "outlook", "gmx",    "gmxcom", "webde",
                                          "tonline",    "yahoo",   "icloud", "aol",    "posteo",
                                          "mailboxorg", "freenet", "imap"};
    const std::vector<std::string> reported = {"gmail",   "outlook", "gmx",    "gmx",  "webde",
                                               "tonline", "yahoo",   "icloud", "imap", "imap",
                                               "imap",    "imap",    "imap"};
    const auto presets = mail_presets();
    ASSERT_EQ(presets.size(), ids.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const MailPreset& preset = presets[i];
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(preset.id, ids[i]);
        EXPECT_EQ(preset.service_provider, reported[i]);
        EXPECT_EQ(preset.port, 993);
        if (preset.id == "imap") {
            EXPECT_TRUE(preset.imap_host.empty());
        } else {
            EXPECT_TRUE(is_mail_domain(preset.imap_host)) << preset.imap_host;
            EXPECT_EQ(ascii_lower(preset.imap_host), preset.imap_host);
        }
        EXPECT_EQ(preset_by_id(preset.id), &preset);
    }
    EXPECT_EQ(preset_by_id("Gmail"), nullptr);
    EXPECT_EQ(preset_by_id("proton"), nullptr);

    // The names the tables fix, and the three written as domain names.
    EXPECT_EQ(presets[1].name, "Outlook, Hotmail, Live");
    EXPECT_EQ(presets[3].name, "GMX.com");
    EXPECT_EQ(presets[4].name, "WEB.DE");
    EXPECT_EQ(presets[10].name, "mailbox.org");
    EXPECT_EQ(presets[12].name, "Other (IMAP)");

    ASSERT_EQ(presets[0].methods.size(), 2u);
    EXPECT_EQ(presets[0].methods[0], AuthMethod::google);
    EXPECT_EQ(presets[0].methods[1], AuthMethod::app_password);
    ASSERT_EQ(presets[1].methods.size(), 1u);
    EXPECT_EQ(presets[1].methods[0], AuthMethod::microsoft);
    for (std::size_t i = 2; i < presets.size(); ++i) {
        ASSERT_EQ(presets[i].methods.size(), 1u);
        EXPECT_EQ(presets[i].methods[0], AuthMethod::app_password);
    }
}

TEST(ProviderTables, AddressDomainsHaveTheCountsOrderAndForms) {
    const auto rows = domain_patterns();
    ASSERT_EQ(rows.size(), 35u);
    std::map<std::string, int> per_provider;
    std::map<std::string, int> wildcards;
    std::vector<std::string> provider_order;
    for (const DomainPattern& row : rows) {
        SCOPED_TRACE(std::string(row.pattern));
        const std::string provider(row.provider);
        ++per_provider[provider];
        if (provider_order.empty() || provider_order.back() != provider) {
            provider_order.push_back(provider);
        }
        EXPECT_TRUE(provider == "proton" || preset_by_id(provider) != nullptr);
        EXPECT_NE(provider, "imap");
        if (row.pattern.ends_with(".*")) {
            ++wildcards[provider];
            const auto label = row.pattern.substr(0, row.pattern.size() - 2);
            EXPECT_TRUE(is_mail_domain(std::string(label) + ".com"));
            EXPECT_EQ(label.find('.'), std::string_view::npos);
        } else {
            EXPECT_TRUE(is_mail_domain(row.pattern));
            EXPECT_EQ(ascii_lower(row.pattern), row.pattern);
        }
    }
    const std::map<std::string, int> counts = {
        {"gmail", 2},      {"outlook", 5}, {"gmx", 8},    {"gmxcom", 1}, {"webde", 1},
        {"tonline", 2},    {"yahoo", 4},   {"icloud", 3}, {"aol", 2},    {"posteo", 1},
        {"mailboxorg", 1}, {"freenet", 1}, {"proton", 4}};
    EXPECT_EQ(per_provider, counts);
    const std::map<std::string, int> wildcard_counts = {
        {"outlook", 3}, {"gmxcom", 1}, {"yahoo", 1}, {"aol", 1}, {"posteo", 1}};
    EXPECT_EQ(wildcards, wildcard_counts);
    // Each provider's rows together, in preset order; the "gmx.*" row right after the eight
    // "gmx" rows so that they win for their own domains.
    const std::vector<std::string> order = {"gmail",      "outlook", "gmx",    "gmxcom", "webde",
                                            "tonline",    "yahoo",   "icloud", "aol",    "posteo",
                                            "mailboxorg", "freenet", "proton"};
    EXPECT_EQ(provider_order, order);
    EXPECT_EQ(rows[15].pattern, "gmx.*");
}

TEST(ProviderTables, MxSuffixesAreTheSixRowsInOrder) {
    const auto rows = mx_suffixes();
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"gmail", "Google Workspace"},
        {"gmail", "Google Workspace"},
        {"outlook", "Microsoft 365"},
        {"icloud", "iCloud Mail"},
        {"proton", "Proton Mail"},
        {"mailboxorg", std::string(preset_by_id("mailboxorg")->name)},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(rows[i].suffix));
        EXPECT_EQ(rows[i].provider, expected[i].first);
        EXPECT_EQ(rows[i].name, expected[i].second);
        ASSERT_TRUE(rows[i].suffix.starts_with('.'));
        EXPECT_TRUE(is_mail_domain(rows[i].suffix.substr(1)));
        EXPECT_EQ(ascii_lower(rows[i].suffix), rows[i].suffix);
    }
    EXPECT_NE(rows[0].suffix, rows[1].suffix);
}

TEST(MailPresetsAnswer, ListsEveryPresetWithSortedKeysAndTheOAuthFlags) {
    const core::Json answer = mail_presets_json(OAuthAvailability{});
    const std::string text = answer.dump();
    EXPECT_TRUE(text.starts_with(
        R"({"oauth":{"google":false,"microsoft":false},"presets":[{"id":"gmail","methods":["google","app_password"],"name":"Gmail"},{"id":"outlook","methods":["microsoft"],"name":"Outlook, Hotmail, Live"},)"))
        << text;
    EXPECT_TRUE(
        text.ends_with(R"x({"id":"imap","methods":["app_password"],"name":"Other (IMAP)"}]})x"))
        << text;
    ASSERT_EQ(answer["presets"].size(), 13u);

    const core::Json both = mail_presets_json(OAuthAvailability{.google = true, .microsoft = true});
    EXPECT_EQ(both["oauth"].dump(), R"({"google":true,"microsoft":true})");
}

}  // namespace
}  // namespace lumarth::mail::detect
