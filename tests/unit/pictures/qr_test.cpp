// QR codes found in drawn pictures: their text, where they are, and the cut at 80 characters.

#include "tools/pictures/qr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/temp_dir.h"
#include "tools/pictures/analyze.h"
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

// A grey picture tiled with 7 × 7 finder patterns one pixel apart: the reader's search for sets
// of three among them runs for minutes.
Picture finder_pattern_tiles(std::uint32_t side) {
    Picture p = make_picture(side, side, 1);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const int cx = static_cast<int>(x % 8), cy = static_cast<int>(y % 8);
            const int ring = std::max(std::abs(cx - 3), std::abs(cy - 3));
            p.row(y)[x] = cx < 7 && cy < 7 && (ring == 3 || ring <= 1) ? 0 : 255;
        }
    }
    return p;
}

TEST(QrFindings, ASearchThatRunsOutOfTimeEndsWithoutFindingsAndTheCheckGoesOn) {
    const Picture tiles = finder_pattern_tiles(600);
    std::vector<Finding> findings;
    append_qr_findings(tiles, findings, QrOptions{std::chrono::milliseconds(300)});
    EXPECT_TRUE(findings.empty());

    test_support::TempDir dir;
    const std::string png = test_support::png_with_chunks(
        test_support::png_of(tiles),
        test_support::png_chunk("tEXt", std::string("XML\0<x:xmpmeta/>", 16)));
    test_support::write_file(dir.path() / "tiles.png", png);
    AnalyzeOptions options;
    options.recognise_text = false;
    options.qr.budget = std::chrono::milliseconds(300);
    const auto analysis = picture_analyze((dir.path() / "tiles.png").string(), options);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->findings.size(), 1u);
    EXPECT_EQ(analysis->findings[0].kind, "xmp");
    EXPECT_EQ(analysis->width, 600u);
}

TEST(QrFindings, ACodeInALargePictureIsFoundSmallAndReadAtFullSize) {
    // 5000 × 3000 white with the ticket code near the bottom right corner: searched first in a
    // copy of 2400 × 1440, then again at full size around what that found.
    const auto loaded = picture_load((drawn_pictures() / "qr-ticket.png").string());
    ASSERT_TRUE(loaded);
    const Picture code = to_rgb(loaded->picture);
    Picture page = make_picture(5000, 3000, 3);
    std::fill(page.pixels.begin(), page.pixels.end(), 255);
    for (std::uint32_t y = 0; y < code.height; ++y) {
        std::copy(code.row(y), code.row(y) + code.row_bytes(), page.row(2400 + y) + 4000 * 3);
    }
    const auto check = [](const std::vector<Finding>& findings) {
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].label, "QR code: https://example.com/ticket/12345-abcdef");
        ASSERT_TRUE(findings[0].region);
        // The symbol proper starts 32 pixels into the code's picture and is 232 pixels wide.
        EXPECT_NEAR(findings[0].region->x, 4032.0f / 5000, 8.0f / 5000);
        EXPECT_NEAR(findings[0].region->y, 2432.0f / 3000, 8.0f / 3000);
        EXPECT_NEAR(findings[0].region->w, 232.0f / 5000, 8.0f / 5000);
        EXPECT_NEAR(findings[0].region->h, 232.0f / 3000, 8.0f / 3000);
    };
    {
        SCOPED_TRACE("held at full size");
        std::vector<Finding> findings;
        append_qr_findings(page, findings);
        check(findings);
    }
    {
        SCOPED_TRACE("a JPEG decoded at half size, its code's place decoded again");
        test_support::TempDir dir;
        test_support::write_file(dir.path() / "page.jpg", test_support::jpeg_of(page, 95));
        AnalyzeOptions options;
        options.recognise_text = false;
        const auto analysis = picture_analyze((dir.path() / "page.jpg").string(), options);
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->width, 5000u);
        EXPECT_EQ(analysis->height, 3000u);
        check(analysis->findings);
    }
}

}  // namespace
}  // namespace lumarth::pictures
