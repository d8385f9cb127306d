// Metadata findings: EXIF fields written with libexif into each container, read back through our
// container walk and libexif, and shown in the labels the user reads; and the XMP byte search.

#include "tools/pictures/exif.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"

namespace lumarth::pictures {
namespace {

using test_support::as_bytes;
using test_support::ExifWriter;

constexpr unsigned kMake = 271, kModel = 272, kArtist = 315, kCopyright = 33432, kSoftware = 305;
constexpr unsigned kSerial = 42033, kTaken = 36867;
constexpr unsigned kLatRef = 1, kLat = 2, kLonRef = 3, kLon = 4;

std::vector<std::string> labels_of(std::string_view file) {
    std::vector<Finding> findings;
    if (const auto block = find_exif_block(as_bytes(file))) {
        if (const auto fields = read_exif(*block)) append_metadata_findings(*fields, findings);
    }
    append_xmp_finding(as_bytes(file), findings);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].id, "f" + std::to_string(i));
        EXPECT_FALSE(findings[i].region);
        out.push_back(findings[i].kind + " | " + findings[i].label + " | " + findings[i].severity);
    }
    return out;
}

std::string jpeg_with(const ExifWriter& exif) {
    return test_support::jpeg_with_app1(
        test_support::jpeg_of(test_support::pattern_picture(16, 16)),
        test_support::exif_header() + exif.tiff());
}

void paris(ExifWriter& e, const char* lat_ref = "N", const char* lon_ref = "E") {
    e.text(EXIF_IFD_GPS, kLatRef, lat_ref)
        .rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}, {2973, 100}})
        .text(EXIF_IFD_GPS, kLonRef, lon_ref)
        .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
}

TEST(MetadataFindings, FieldsBecomeLabelsInTheirOrder) {
    struct Row {
        const char* name;
        std::function<void(ExifWriter&)> write;
        std::vector<std::string> labels;
    };
    const std::vector<Row> rows = {
        {"north east",
         [](ExifWriter& e) { paris(e); },
         {"gps | Location: 48.85826, 2.28444 | exposed"}},
        {"south west",
         [](ExifWriter& e) { paris(e, "S", "W"); },
         {"gps | Location: -48.85826, -2.28444 | exposed"}},
        {"no references",
         [](ExifWriter& e) {
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}, {2973, 100}})
                 .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
         },
         {"gps | Location: 48.85826, 2.28444 | exposed"}},
        {"latitude of two rationals",
         [](ExifWriter& e) {
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}})
                 .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
         },
         {}},
        {"longitude missing",
         [](ExifWriter& e) {
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}, {2973, 100}});
         },
         {}},
        {"zero denominator",
         [](ExifWriter& e) {
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 0}, {51, 1}, {2973, 100}})
                 .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
         },
         {}},
        {"make only",
         [](ExifWriter& e) { e.text(EXIF_IFD_0, kMake, "Canon"); },
         {"device | Camera: Canon | attention"}},
        {"make and model",
         [](ExifWriter& e) {
             e.text(EXIF_IFD_0, kMake, "Canon").text(EXIF_IFD_0, kModel, "EOS 5D");
         },
         {"device | Camera: Canon EOS 5D | attention"}},
        {"model only, padded",
         [](ExifWriter& e) { e.text(EXIF_IFD_0, kModel, "  Pixel 8  "); },
         {"device | Camera: Pixel 8 | attention"}},
        {"empty make still counts",
         [](ExifWriter& e) { e.text(EXIF_IFD_0, kMake, ""); },
         {"device | Camera:  | attention"}},
        {"quotes, backslash and a byte outside ASCII",
         [](ExifWriter& e) { e.text(EXIF_IFD_0, kMake, "\"Acme\" A\\B \xE9"); },
         {R"(device | Camera: \"Acme\" A\\B \xe9 | attention)"}},
        {"serial",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kSerial, "SN-0042"); },
         {"serial | Camera serial number: SN-0042 | exposed"}},
        {"empty serial", [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kSerial, ""); }, {}},
        {"time taken",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "2024:05:17 14:03:09"); },
         {"timestamp | Taken: 2024-05-17 14:03:09 | info"}},
        {"blank time",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "                   "); },
         {"timestamp | Taken: unknown | info"}},
        {"blank time with colons",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "    :  :     :  :  "); },
         {"timestamp | Taken: unknown | info"}},
        {"malformed time",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "yesterday"); },
         {"timestamp | Taken: yesterday | info"}},
        {"empty time still counts",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, ""); },
         {"timestamp | Taken:  | info"}},
        {"artist and rights holder",
         [](ExifWriter& e) {
             e.text(EXIF_IFD_0, kCopyright, "Example Corp").text(EXIF_IFD_0, kArtist, "Alice");
         },
         {"author | Name in file: Alice | exposed",
          "author | Name in file: Example Corp | exposed"}},
        {"empty rights holder",
         [](ExifWriter& e) {
             e.text(EXIF_IFD_0, kArtist, "Alice").text(EXIF_IFD_0, kCopyright, "");
         },
         {"author | Name in file: Alice | exposed"}},
        {"names padded with NULs or blanks",
         [](ExifWriter& e) {
             e.raw_ascii(EXIF_IFD_0, kArtist, std::string(8, '\0'))
                 .raw_ascii(EXIF_IFD_0, kCopyright, std::string("   \0\0\0", 6))
                 .raw_ascii(EXIF_IFD_0, kSoftware, std::string("\0 \0", 3));
         },
         {}},
        {"a name followed by NUL padding",
         [](ExifWriter& e) { e.raw_ascii(EXIF_IFD_0, kArtist, std::string("Alice\0\0\0\0", 9)); },
         {"author | Name in file: Alice | exposed"}},
        {"impossible time",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "2024:13:45 99:99:99"); },
         {"timestamp | Taken: 2024:13:45 99:99:99 | info"}},
        {"no 29 February that year",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "2023:02:29 10:00:00"); },
         {"timestamp | Taken: 2023:02:29 10:00:00 | info"}},
        {"29 February of a leap year, at a leap second",
         [](ExifWriter& e) { e.text(EXIF_IFD_EXIF, kTaken, "2024:02:29 23:59:60"); },
         {"timestamp | Taken: 2024-02-29 23:59:60 | info"}},
        {"software",
         [](ExifWriter& e) { e.text(EXIF_IFD_0, kSoftware, "GIMP 2.10"); },
         {"software | Edited with: GIMP 2.10 | info"}},
        {"a field in the wrong directory is not the primary image's",
         [](ExifWriter& e) { e.text(EXIF_IFD_1, kMake, "Thumbnail Cam"); },
         {}},
        {"everything, in the fixed order",
         [](ExifWriter& e) {
             e.text(EXIF_IFD_0, kSoftware, "Darktable")
                 .text(EXIF_IFD_0, kArtist, "Alice")
                 .text(EXIF_IFD_EXIF, kTaken, "2023:01:02 03:04:05")
                 .text(EXIF_IFD_EXIF, kSerial, "123")
                 .text(EXIF_IFD_0, kModel, "X100")
                 .text(EXIF_IFD_0, kMake, "Fujifilm");
             paris(e);
         },
         {"gps | Location: 48.85826, 2.28444 | exposed",
          "device | Camera: Fujifilm X100 | attention",
          "serial | Camera serial number: 123 | exposed",
          "timestamp | Taken: 2023-01-02 03:04:05 | info", "author | Name in file: Alice | exposed",
          "software | Edited with: Darktable | info"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExifWriter exif;
        row.write(exif);
        EXPECT_EQ(labels_of(jpeg_with(exif)), row.labels);
    }
}

TEST(MetadataFindings, EveryContainerIsWalkedAndXmpIsFoundAnywhere) {
    ExifWriter exif;
    exif.text(EXIF_IFD_0, kMake, "Canon");
    const std::string tiff = exif.tiff();
    const auto picture = test_support::pattern_picture(16, 8);
    const std::string png = test_support::png_of(picture);
    const std::string xmp_packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";

    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> labels;
    };
    const std::string camera = "device | Camera: Canon | attention";
    // A writer may put the directory anywhere in the block; this one starts at 70 000 bytes.
    const std::string far_tiff =
        test_support::tiff_with_ascii_at(70'000, {{kMake, "Nikon"}, {kArtist, "Bob Example"}});
    const std::string far_camera = "device | Camera: Nikon | attention";
    const std::string far_name = "author | Name in file: Bob Example | exposed";
    const std::string history = "xmp | Editing history (XMP) | attention";
    const std::vector<Row> rows = {
        {"JPEG APP1", jpeg_with(exif), {camera}},
        {"PNG eXIf",
         test_support::png_with_chunks(png, test_support::png_chunk("eXIf", tiff)),
         {camera}},
        {"WebP EXIF", test_support::webp_with_exif(picture, tiff), {camera}},
        {"WebP EXIF with the JPEG-style header",
         test_support::webp_with_exif(picture, test_support::exif_header() + tiff),
         {camera}},
        {"XMP without EXIF",
         test_support::png_with_chunks(
             png, test_support::png_chunk("iTXt",
                                          "XML:com.adobe.xmp" + std::string(5, '\0') + xmp_packet)),
         {history}},
        {"EXIF and XMP",
         test_support::jpeg_with_app1(
             jpeg_with(exif), "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + xmp_packet),
         {camera, history}},
        {"a damaged EXIF block is passed over",
         test_support::png_with_chunks(png, test_support::png_chunk("eXIf", "II*\0garbage")),
         {}},
        {"no metadata at all", png, {}},
        {"PNG eXIf whose fields lie past 64 KiB",
         test_support::png_with_chunks(png, test_support::png_chunk("eXIf", far_tiff)),
         {far_camera, far_name}},
        {"WebP EXIF whose fields lie past 64 KiB",
         test_support::webp_with_exif(picture, far_tiff),
         {far_camera, far_name}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(labels_of(row.file), row.labels);
    }
}

}  // namespace
}  // namespace lumarth::pictures
