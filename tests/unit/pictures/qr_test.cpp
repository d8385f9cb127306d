// QR codes found in drawn pictures: their text, where they are, and the cut at 80 characters.

#include "tools/pictures/qr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "tools/pictures/load.h"

namespace lumarth::pictures {
namespace {

using test_support::drawn_pictures;

std::vector<Finding> qr_findings_of(const char* name) {
    const auto loaded = picture_load((drawn_pictures() / name).string());
    EXPECT_TRUE(loaded);
    std::vector<Finding> findings;
    if (loaded) append_qr_findings(loaded->picture, findings);
    return findings;
}

TEST(QrFindings, TextAndCornersOfEachCode) {
    const auto ticket = qr_findings_of("qr-ticket.png");
    ASSERT_EQ(ticket.size(), 1u);
    EXPECT_EQ(ticket[0].id, "f0");
    EXPECT_EQ(ticket[0].kind, "qr");
    EXPECT_EQ(ticket[0].label, "QR code: https://example.com/ticket/12345-abcdef");
    EXPECT_EQ(ticket[0].detail,
              "Anyone can scan it. It may lead to a private link, ticket or account.");
    EXPECT_EQ(ticket[0].severity, "attention");
    // 296 pixels: a margin of 4 modules of 8 pixels around the symbol.
    ASSERT_TRUE(ticket[0].region);
    const float module = 8.0f / 296;
    EXPECT_NEAR(ticket[0].region->x, 32.0f / 296, module);
    EXPECT_NEAR(ticket[0].region->y, 32.0f / 296, module);
    EXPECT_NEAR(ticket[0].region->w, 232.0f / 296, module);
    EXPECT_NEAR(ticket[0].region->h, 232.0f / 296, module);

    const auto two = qr_findings_of("qr-two.png");
    ASSERT_EQ(two.size(), 2u);
    std::vector<std::string> labels{two[0].label, two[1].label};
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"QR code: left code", "QR code: right code"}));
    for (const Finding& f : two) {
        const bool left = f.label.ends_with("left code");
        SCOPED_TRACE(f.label);
        ASSERT_TRUE(f.region);
        EXPECT_EQ(f.region->x < 0.5f, left);
        EXPECT_EQ(f.id, &f == &two[0] ? "f0" : "f1");
    }
}

TEST(QrFindings, LongTextIsCutAtEightyCharacters) {
    const auto long_code = qr_findings_of("qr-long.png");
    ASSERT_EQ(long_code.size(), 1u);
    std::string hundred;
    for (int i = 0; i < 10; ++i) hundred += "0123456789";
    EXPECT_EQ(long_code[0].label, "QR code: " + hundred.substr(0, 80));

    std::string accents;
    for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(first_characters(accents, 80), accents.substr(0, 160));
    EXPECT_EQ(first_characters("short", 80), "short");
}

TEST(QrFindings, NoCodeNoFinding) {
    EXPECT_TRUE(qr_findings_of("grad.png").empty());
    EXPECT_TRUE(qr_findings_of("text-mail.png").empty());
}

}  // namespace
}  // namespace lumarth::pictures
