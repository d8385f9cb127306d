// post_analyze and post_export as the interface calls them: through the program's command table
// and dispatch, on pictures that give away a place, a camera, an editing history, a QR code and
// readable text, with the real recogniser.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/dispatch.h"
#include "core/json.h"
#include "fixtures/pictures/picture_files.h"
#include "support/shell_double.h"
#include "support/temp_dir.h"
#include "tools/pictures/clean_copy.h"
#include "tools/pictures/exif.h"
#include "tools/pictures/load.h"

namespace lumarth {
namespace {

namespace fs = std::filesystem;
using core::Json;
using pictures::Picture;
using test_support::drawn_pictures;

// Pastes `part` into `whole` at (x, y); both RGB.
void paste(Picture& whole, const Picture& part, std::uint32_t x, std::uint32_t y) {
    // Copies each row of `part` into row y + row of `whole`, starting at byte x * 3 because RGB
    // takes three bytes per pixel; for x = 40 the row lands at byte 120.
    for (std::uint32_t row = 0; row < part.height; ++row) {
        std::copy(part.row(row), part.row(row) + part.row_bytes(), whole.row(y + row) + x * 3);
    }
}

// Loads a drawn fixture by file name and turns it into RGB so that paste can copy it byte for byte
// into the three-channel page; a failed load throws with the name, so the test stops and shows
// which file was missing.
Picture drawn_rgb(const char* name) {
    auto loaded = pictures::picture_load((drawn_pictures() / name).string());
    if (!loaded) throw std::runtime_error(std::string("cannot load ") + name);
    return pictures::to_rgb(loaded->picture);
}

// Text at the top, a QR code at the bottom left, on white; as a JPEG with EXIF, XMP and a colour
// profile.
std::string revealing_jpeg() {
    // 1400 × 600 with three channels; filling every byte with 255 makes the page white, so only
    // the pasted text and QR code can be found on it.
    Picture page = pictures::make_picture(1400, 600, 3);
    std::fill(page.pixels.begin(), page.pixels.end(), 255);
    paste(page, drawn_rgb("text-mail.png"), 0, 0);
    paste(page, drawn_rgb("qr-ticket.png"), 40, 290);
    test_support::ExifWriter exif;
    // Tags 271 and 272 are the EXIF make and model, and GPS tags 1 to 4 are the latitude
    // reference, latitude, longitude reference and longitude; 48 + 51/60 + 29.73/3600 = 48.85826
    // and 2 + 17/60 + 4/3600 = 2.28444, which is what the gps label shows.
    exif.text(EXIF_IFD_0, 271, "Canon")
        .text(EXIF_IFD_0, 272, "EOS 5D")
        .text(EXIF_IFD_GPS, 1, "N")
        .rationals(EXIF_IFD_GPS, 2, {{48, 1}, {51, 1}, {2973, 100}})
        .text(EXIF_IFD_GPS, 3, "E")
        .rationals(EXIF_IFD_GPS, 4, {{2, 1}, {17, 1}, {4, 1}});
    std::string jpeg = test_support::jpeg_of(page, 95);
    // An XMP block is an APP1 segment whose payload starts with the namespace identifier and a NUL
    // byte, then the XML packet.
    jpeg = test_support::jpeg_with_app1(
        jpeg, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
    // Inserts an 18-byte APP2 segment straight after the two-byte start marker; its length field
    // 0x0010 = 16 counts itself plus the 14 bytes of "ICC_PROFILE", NUL and two sequence bytes.
    jpeg.insert(2, std::string("\xFF\xE2\x00\x10ICC_PROFILE\0\x01\x01", 18));
    return test_support::jpeg_with_app1(jpeg, test_support::exif_header() + exif.tiff());
}

// EVP_DecodeBlock writes three bytes for every four characters and counts the zero bytes that the
// '=' padding stands for, so one or two bytes are cut off afterwards; "TWE=" decodes to 3 bytes
// and is trimmed to 2.
std::string base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("not Base64");
    out.resize(static_cast<std::size_t>(n) - (text.ends_with("==")  ? 2
                                              : text.ends_with("=") ? 1
                                                                    : 0));
    return out;
}

// rt is declared before dispatcher so it is constructed first, since the dispatcher is given it;
// every test gets a fresh dispatcher, state store and temporary directory.
class PostCommandsTest : public ::testing::Test {
protected:
    PostCommandsTest()
        : dispatcher(app::command_table(), std::make_shared<core::ManagedStates>(), rt) {}

    // Sends the named command through the same dispatch the interface uses; the answer arrives
    // through a future, which is given up to 120 seconds because the real recogniser runs on the
    // pictures.
    core::Answer call(const std::string& name, Json args) {
        auto pending = test_support::make_call(name, std::move(args));
        EXPECT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
        EXPECT_EQ(pending.answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return pending.answer.get();
    }

    // Returns an empty Json when parsing fails, so later checks fail as expectations instead of
    // dereferencing an empty result.
    Json analyze(const std::string& path) {
        const core::Answer answer = call("post_analyze", Json{{"path", path}});
        EXPECT_TRUE(answer.ok) << answer.json;
        auto parsed = core::json_parse(answer.json);
        EXPECT_TRUE(parsed);
        return parsed ? *parsed : Json();
    }

    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    // Two worker threads for the command handlers.
    runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
    core::Dispatcher dispatcher;
    test_support::TempDir dir;
};

// Keeps the findings' kinds in their order, so tests compare the order as well as the set.
std::vector<std::string> kinds_of(const Json& analysis) {
    std::vector<std::string> kinds;
    for (const Json& f : analysis["findings"]) kinds.push_back(f["kind"].get<std::string>());
    return kinds;
}

// The photo is written to the test directory first, because post_analyze takes a path, not bytes,
// just as the interface sends it.
TEST_F(PostCommandsTest, AnalysisListsEverythingThePictureGivesAway) {
    test_support::write_file(at("photo.jpg"), revealing_jpeg());
    const core::Answer answer = call("post_analyze", Json{{"path", at("photo.jpg")}});
    ASSERT_TRUE(answer.ok) << answer.json;
    // Checking the raw text, not the parsed value, also pins the key order: width, height, format,
    // then the preview as a data URL.
    EXPECT_TRUE(answer.json.starts_with(
        R"({"width":1400,"height":600,"format":"jpeg","preview":"data:image/jpeg;base64,)"));
    // The findings array closes just before textScanned and facesScanned, which end the object.
    EXPECT_TRUE(answer.json.ends_with(R"(],"textScanned":true,"facesScanned":false})"));
    const Json analysis = *core::json_parse(answer.json);

    EXPECT_EQ(kinds_of(analysis),
              (std::vector<std::string>{"gps", "device", "xmp", "qr", "email", "phone"}));
    const Json& findings = analysis["findings"];
    // The whole first finding is compared, including a null region, since a location from metadata
    // has no place in the picture.
    EXPECT_EQ(
        findings[0].dump(),
        R"({"id":"f0","kind":"gps","label":"Location: 48.85826, 2.28444","detail":"The exact place this photo was taken. Anyone who downloads it can find it on a map.","severity":"exposed","region":null})");
    EXPECT_EQ(findings[1]["label"], "Camera: Canon EOS 5D");
    EXPECT_EQ(findings[3]["label"], "QR code: https://example.com/ticket/12345-abcdef");
    EXPECT_EQ(findings[4]["label"], "Email address: alice@example.com");
    EXPECT_EQ(findings[5]["label"], "Phone number: +49 170 1234567");
    // Ids follow the position in the list: f0, f1 and so on.
    for (std::size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i]["id"], "f" + std::to_string(i));
    }
    // The QR code sits at 40 + 32 pixels across, 290 + 32 down, 232 pixels wide.
    const Json& qr = findings[3]["region"];
    EXPECT_NEAR(qr["x"].get<double>(), 72.0 / 1400, 0.01);
    // 322 / 600 ≈ 0.537; the vertical tolerance is looser than the horizontal ones.
    EXPECT_NEAR(qr["y"].get<double>(), 322.0 / 600, 0.02);
    EXPECT_NEAR(qr["w"].get<double>(), 232.0 / 1400, 0.01);

    // The preview: a JPEG fitted within 1600 × 1600, enlarged here.
    const std::string preview = analysis["preview"].get<std::string>();
    // The data-URL prefix is cut off before decoding, leaving only the Base64 text.
    const std::string jpeg =
        base64_decode(preview.substr(std::string("data:image/jpeg;base64,").size()));
    test_support::write_file(at("preview.jpg"), jpeg);
    const auto decoded = pictures::picture_load(at("preview.jpg"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format, pictures::PictureFormat::jpeg);
    // 1400 × 600 fitted within 1600 × 1600 is scaled by 1600/1400, so the height becomes 600 × 8/7
    // ≈ 685.7, rounded to 686.
    EXPECT_EQ(decoded->picture.width, 1600u);
    EXPECT_EQ(decoded->picture.height, 686u);
}

TEST_F(PostCommandsTest, RefusalsOfTheCheck) {
    test_support::write_file(at("notes.png"), "not a picture");
    struct Row {
        const char* name;
        Json args;
        std::string answer;
    };
    // A bad file gives a structured VALIDATION_FAILED problem with an issue code, while arguments
    // of the wrong type are refused before the handler runs, with a plain message string.
    const std::vector<Row> rows = {
        {"missing file", Json{{"path", at("gone.jpg")}},
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"unreadable"}]})"},
        {"no picture", Json{{"path", at("notes.png")}},
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"unsupported_format"}]})"},
        {"path not text", Json{{"path", 5}},
         R"("invalid args `path` for command `post_analyze`: invalid type: integer `5`, expected a string")"},
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's name.
        SCOPED_TRACE(row.name);
        const core::Answer answer = call("post_analyze", row.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, row.answer);
    }
}

TEST_F(PostCommandsTest, CleanCopyHidesTheChosenAreasAndDropsAllMetadata) {
    test_support::write_file(at("photo.jpg"), revealing_jpeg());
    const Json before = analyze(at("photo.jpg"));
    ASSERT_EQ(kinds_of(before),
              (std::vector<std::string>{"gps", "device", "xmp", "qr", "email", "phone"}));
    // Cover the QR code and blur the e-mail address, as the page sends them back; the extra key
    // is ignored.
    Json redactions = Json::array();
    // Finding 3 is the QR code and finding 4 the e-mail address, as the order checked just above
    // shows.
    for (const auto& [index, mode] : {std::pair{3, "cover"}, std::pair{4, "blur"}}) {
        // The region is copied from the analysis unchanged, so the hidden area is exactly the area
        // the check reported.
        Json r = before["findings"][index]["region"];
        r["mode"] = mode;
        r["findingId"] = before["findings"][index]["id"];
        redactions.push_back(r);
    }
    const core::Answer answer = call("post_export", Json{{"source", at("photo.jpg")},
                                                         {"destination", at("clean.jpg")},
                                                         {"redactions", redactions}});
    ASSERT_TRUE(answer.ok) << answer.json;
    // A successful export answers with JSON null.
    EXPECT_EQ(answer.json, "null");

    const std::string written = test_support::read_file(at("clean.jpg"));
    // All three kinds of metadata put into revealing_jpeg must be gone from the written file: EXIF
    // blocks, the XMP packet and the colour profile.
    EXPECT_TRUE(pictures::find_exif_blocks(test_support::as_bytes(written)).empty());
    EXPECT_EQ(written.find("xmpmeta"), std::string::npos);
    EXPECT_EQ(written.find("ICC_PROFILE"), std::string::npos);

    // What is left to find: only the phone number, which was not hidden.
    const Json after = analyze(at("clean.jpg"));
    EXPECT_EQ(kinds_of(after), (std::vector<std::string>{"phone"}));

    // The hidden areas differ from the original; the rest is the picture again, within JPEG
    // noise.
    const auto original = pictures::picture_load(at("photo.jpg"));
    const auto copy = pictures::picture_load(at("clean.jpg"));
    ASSERT_TRUE(original && copy);
    std::vector<pictures::PixelArea> hidden;
    for (const Json& r : redactions) {
        // Converts each normalised rectangle into a pixel area of the 1400 × 600 picture, the same
        // conversion the export uses.
        hidden.push_back(*pictures::redaction_area(
            {r["x"].get<float>(), r["y"].get<float>(), r["w"].get<float>(), r["h"].get<float>()},
            1400, 600));
    }
    // One running sum of absolute channel differences per hidden area, and one for all pixels
    // outside every area.
    double inside[2] = {0, 0}, outside = 0;
    std::size_t outside_count = 0;
    for (std::uint32_t y = 0; y < 600; ++y) {
        for (std::uint32_t x = 0; x < 1400; ++x) {
            int diff = 0;
            for (int c = 0; c < 3; ++c) {
                diff += std::abs(int{copy->picture.row(y)[x * 3 + c]} -
                                 int{original->picture.row(y)[x * 3 + c]});
            }
            bool in_hidden = false;
            for (std::size_t i = 0; i < hidden.size(); ++i) {
                const auto& a = hidden[i];
                // Areas are half-open: x0 and y0 are inside, x1 and y1 are not; a pixel in both
                // areas counts toward each.
                if (x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1) {
                    inside[i] += diff;
                    in_hidden = true;
                }
            }
            if (!in_hidden) outside += diff, ++outside_count;
        }
    }
    // The mean difference per channel over the area's pixels.
    const auto mean_in = [&](std::size_t i) {
        const auto& a = hidden[i];
        return inside[i] / (3.0 * (a.x1 - a.x0) * (a.y1 - a.y0));
    };
    // The covered QR code must change a lot and the blurred address somewhat; outside the areas
    // the mean stays under 1.5 per channel, which only re-encoding can explain.
    EXPECT_GT(mean_in(0), 40.0);
    EXPECT_GT(mean_in(1), 10.0);
    EXPECT_LT(outside / (3.0 * outside_count), 1.5);
}

TEST_F(PostCommandsTest, RefusalsOfTheCleanCopy) {
    test_support::write_file(at("a.jpg"), revealing_jpeg());
    // Covers the top-left quarter of the picture, so the only reason this request is refused is
    // its destination.
    const Json cover = Json{{"mode", "cover"}, {"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 0.5}};
    struct Row {
        const char* name;
        Json redactions;
        std::string destination;
        std::string answer;
    };
    // Errors from decoding the arguments come back as a JSON string, so each row appends the
    // closing quote after the message.
    const std::string prefix = "\"invalid args `redactions` for command `post_export`: ";
    // "./a.jpg" names the source by another spelling and must still be recognised as the same
    // file.
    const std::vector<Row> rows = {
        {"unknown mode",
         Json::array({Json{{"mode", "smudge"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}),
         at("out.png"), prefix + "unknown variant `smudge`, expected `blur` or `cover`\""},
        {"missing number", Json::array({Json{{"mode", "blur"}, {"x", 0}, {"y", 0}, {"w", 1}}}),
         at("out.png"), prefix + "missing field `h`\""},
        {"missing mode", Json::array({Json{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}), at("out.png"),
         prefix + "missing field `mode`\""},
        {"number as text",
         Json::array({Json{{"mode", "blur"}, {"x", "0.1"}, {"y", 0}, {"w", 1}, {"h", 1}}}),
         at("out.png"), prefix + "invalid type: string \\\"0.1\\\", expected f32\""},
        {"not a list", Json::object(), at("out.png"),
         prefix + "invalid type: map, expected a sequence\""},
        {"would overwrite", Json::array({cover}), at("./a.jpg"),
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"would_overwrite_original"}]})"},
        {"webp", Json::array(), at("a.webp"),
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"unsupported_destination"}]})"},
        {"unwritable", Json::array(), at("missing/out.png"),
         R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"unwritable"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const core::Answer answer = call("post_export", Json{{"source", at("a.jpg")},
                                                             {"destination", row.destination},
                                                             {"redactions", row.redactions}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, row.answer);
        // No refused request may leave a file behind.
        EXPECT_FALSE(fs::exists(at("out.png")));
    }
}

// Pictures whose metadata once stopped the program or hid a finding: each is checked and copied
// like any other.
TEST_F(PostCommandsTest, PicturesWithOddContainersAreCheckedAndCopied) {
    // A tiny 16 × 8 picture keeps the odd containers small.
    const Picture picture = test_support::pattern_picture(16, 8);
    std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    // An XMP packet of odd length means its chunk needs a pad byte, which the second row then
    // leaves out.
    if (xmp.size() % 2 == 0) xmp += ' ';
    test_support::ExifWriter exif;
    exif.text(EXIF_IFD_0, 271, "Canon");
    // An EXIF header with nothing after it: a block that opens but holds no TIFF structure.
    const std::string no_tiff = test_support::exif_header();
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> kinds;
    };
    const std::vector<Row> rows = {
        {"WebP whose only chunk has an odd length and no pad byte",
         test_support::webp_of_chunks(test_support::riff_chunk(
             "VP8L", test_support::odd_vp8l_bitstream(picture), /*pad=*/false)),
         {}},
        {"extended WebP whose odd XMP chunk comes last without its pad byte",
         test_support::webp_of_chunks(
             test_support::vp8x_chunk(picture, 0x04) +
             test_support::riff_chunk("VP8L", test_support::odd_vp8l_bitstream(picture)) +
             test_support::riff_chunk("XMP ", xmp, /*pad=*/false)),
         {"xmp"}},
        {"JPEG with 600 EXIF headers without a TIFF structure before the real block",
         [&] {
             std::string file = test_support::jpeg_with_app1(test_support::jpeg_of(picture),
                                                             no_tiff + exif.tiff());
             // Each pass wraps the file again, giving 600 header-only blocks besides the real one.
             for (int i = 0; i < 600; ++i) file = test_support::jpeg_with_app1(file, no_tiff);
             return file;
         }(),
         {"device"}},
    };
    // Each odd file must give exactly the listed findings and still export, with no redactions, to
    // a PNG of the same 16 × 8 size.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::string source = at("odd-" + std::to_string(i));
        test_support::write_file(source, rows[i].file);
        EXPECT_EQ(kinds_of(analyze(source)), rows[i].kinds);
        const std::string copy = at("copy-" + std::to_string(i) + ".png");
        const core::Answer answer =
            call("post_export",
                 Json{{"source", source}, {"destination", copy}, {"redactions", Json::array()}});
        EXPECT_TRUE(answer.ok) << answer.json;
        const auto written = pictures::picture_load(copy);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->picture.width, 16u);
        EXPECT_EQ(written->picture.height, 8u);
    }
}

}  // namespace
}  // namespace lumarth
