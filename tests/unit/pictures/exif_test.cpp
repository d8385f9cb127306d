// Metadata findings: EXIF fields written with libexif into each container, read back through our
// container walk and libexif, and shown in the labels the user reads; and the XMP byte search.

#include "tools/pictures/exif.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"

namespace lumarth::pictures {
namespace {

using namespace std::string_literals;
using test_support::as_bytes;
using test_support::ExifWriter;
namespace fs = std::filesystem;

constexpr unsigned kMake = 271, kModel = 272, kArtist = 315, kCopyright = 33432, kSoftware = 305;
// The serial number and the time taken are written into the EXIF sub-directory (EXIF_IFD_EXIF),
// not IFD_0.
constexpr unsigned kSerial = 42033, kTaken = 36867;
// GPS directory tags: each coordinate is a reference letter plus three rationals of degrees,
// minutes and seconds.
constexpr unsigned kLatRef = 1, kLat = 2, kLonRef = 3, kLon = 4;

// A copy of some bytes that ends right where an unreadable page begins, so that a read past its
// end stops the test at once rather than reading whatever lies there.
class Guarded {
public:
    // Rounds the copy's size up to whole pages and maps one more page after them. It makes that
    // page unreadable, then places the bytes flush against it. With 4096-byte pages and 5000
    // bytes, before is 8192 and length_ is 12288. The copy then starts at offset 3192 and ends at
    // 8191, just before the guard page.
    explicit Guarded(std::string_view bytes) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Rounding up gives 0 for 0 bytes, so an empty input maps only the guard page, and data_
        // ends up at its start.
        const std::size_t before = (bytes.size() + page - 1) / page * page;
        length_ = before + page;
        void* p =
            ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap signals failure with MAP_FAILED, not null, so that is the value compared before the
        // pointer is used.
        if (p == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t*>(p);
        ::mprotect(base_ + before, page, PROT_NONE);
        // Counted back from the guard page rather than forward from base_, so the first byte after
        // the copy is the first unreadable one.
        data_ = base_ + before - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    // Unmaps all of length_, guard page included, from base_. data_ lies inside the mapping and is
    // not its start.
    ~Guarded() { ::munmap(base_, length_); }
    // A copy would unmap the same pages a second time when both were destroyed.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    // The view is valid only while this object lives.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    // base_ and length_ describe the whole mapping; data_ and size_ describe the copy at its end.
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0, size_ = 0;
};

// Runs the metadata check on a guarded copy of the bytes and checks the form every finding must
// share. It flattens each finding to "kind | label | severity", so a row compares one ordered
// list.
std::vector<std::string> labels_of(std::string_view bytes) {
    const Guarded guarded(bytes);
    const auto file = guarded.bytes();
    // Every span find_exif_blocks returns must point into the file itself, not into a copy or past
    // its end.
    for (const auto block : find_exif_blocks(file)) {
        // Each block lies inside the file.
        EXPECT_GE(block.data(), file.data());
        EXPECT_LE(block.data() + block.size(), file.data() + file.size());
    }
    std::vector<Finding> findings;
    // Container findings are appended before the XMP finding, so the editing-history label comes
    // after every EXIF label.
    append_file_metadata_findings(file, findings);
    append_xmp_finding(file, findings);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // Ids number the findings f0, f1 and so on in append order, across both calls.
        EXPECT_EQ(findings[i].id, "f" + std::to_string(i));
        // Metadata findings concern the whole file; none is tied to a region of the picture.
        EXPECT_FALSE(findings[i].region);
        out.push_back(findings[i].kind + " | " + findings[i].label + " | " + findings[i].severity);
    }
    return out;
}

// Builds a 16×16 JPEG with one APP1 segment: the EXIF header, then the TIFF structure the writer
// built.
std::string jpeg_with(const ExifWriter& exif) {
    return test_support::jpeg_with_app1(
        test_support::jpeg_of(test_support::pattern_picture(16, 16)),
        test_support::exif_header() + exif.tiff());
}

// Writes latitude 48° 51′ 29.73″ and longitude 2° 17′ 4″ with the given references. 48 + 51/60 +
// 29.73/3600 = 48.858258…, shown as 48.85826. 2 + 17/60 + 4/3600 = 2.284444…, shown as 2.28444.
// "S" or "W" makes that coordinate negative.
void paris(ExifWriter& e, const char* lat_ref = "N", const char* lon_ref = "E") {
    e.text(EXIF_IFD_GPS, kLatRef, lat_ref)
        .rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}, {2973, 100}})
        .text(EXIF_IFD_GPS, kLonRef, lon_ref)
        .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
}

// Each row writes fields into one JPEG and gives the labels expected. Together the rows pin down
// parsing, trimming, escaping, date checks and the order of the labels.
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
             // With no reference tags, both coordinates come out positive, as north and east.
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}, {2973, 100}})
                 .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
         },
         {"gps | Location: 48.85826, 2.28444 | exposed"}},
        {"latitude of two rationals",
         [](ExifWriter& e) {
             // A coordinate needs all three rationals: with two, no location is reported at all,
             // not a partial one.
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}})
                 .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
         },
         {}},
        {"longitude missing",
         [](ExifWriter& e) {
             // Latitude alone gives no finding; a location needs both coordinates.
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 1}, {51, 1}, {2973, 100}});
         },
         {}},
        {"zero denominator",
         [](ExifWriter& e) {
             // One zero denominator makes the whole location unreadable, so nothing is reported
             // rather than a divided value.
             e.rationals(EXIF_IFD_GPS, kLat, {{48, 0}, {51, 1}, {2973, 100}})
                 .rationals(EXIF_IFD_GPS, kLon, {{2, 1}, {17, 1}, {4, 1}});
         },
         {}},
        {"make only",
         [](ExifWriter& e) { e.text(EXIF_IFD_0, kMake, "Canon"); },
         {"device | Camera: Canon | attention"}},
        {"make and model",
         [](ExifWriter& e) {
             // Make and model are joined by one space into a single device label.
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
             // raw_ascii writes the bytes exactly, NULs included. Values made only of NULs and
             // blanks count as empty and give no label, whereas trailing NULs after text are cut
             // off.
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
             // The fields are written roughly in reverse of the report order. The expected list is
             // gps, device, serial, timestamp, author, software, whatever order the fields were
             // written in.
             e.text(EXIF_IFD_0, kSoftware, "Darktable")
                 .text(EXIF_IFD_0, kArtist, "Alice")
                 .text(EXIF_IFD_EXIF, kTaken, "2023:01:02 03:04:05")
                 .text(EXIF_IFD_EXIF, kSerial, "123")
                 .text(EXIF_IFD_0, kModel, "X100")
                 .text(EXIF_IFD_0, kMake, "Fujifilm");
             // GPS is written last but reported first.
             paris(e);
         },
         {"gps | Location: 48.85826, 2.28444 | exposed",
          "device | Camera: Fujifilm X100 | attention",
          "serial | Camera serial number: 123 | exposed",
          "timestamp | Taken: 2023-01-02 03:04:05 | info", "author | Name in file: Alice | exposed",
          "software | Edited with: Darktable | info"}},
    };
    // Each row gets a fresh writer, so no row's fields leak into the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExifWriter exif;
        row.write(exif);
        EXPECT_EQ(labels_of(jpeg_with(exif)), row.labels);
    }
}

// The same Make field must give the same label in each container a file may carry it in. An XMP
// packet adds the editing-history finding, with or without EXIF.
TEST(MetadataFindings, EveryContainerIsWalkedAndXmpIsFoundAnywhere) {
    ExifWriter exif;
    exif.text(EXIF_IFD_0, kMake, "Canon");
    // This is the bare TIFF structure: PNG eXIf takes it as it is, and JPEG APP1 needs the EXIF
    // header in front. WebP is shown to accept either form.
    const std::string tiff = exif.tiff();
    const auto picture = test_support::pattern_picture(16, 8);
    const std::string png = test_support::png_of(picture);
    // A minimal XMP packet: only its presence matters to the XMP finding, and the label carries
    // nothing from it.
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
    // The 70 000-byte offset exceeds 65 535, the most a JPEG segment's 16-bit length can span. The
    // far rows therefore use only PNG and WebP, whose chunk lengths are 32-bit.
    const std::string far_camera = "device | Camera: Nikon | attention";
    const std::string far_name = "author | Name in file: Bob Example | exposed";
    const std::string history = "xmp | Editing history (XMP) | attention";
    // In the iTXt row, five NULs follow the keyword, as PNG's iTXt layout requires. They are its
    // terminator, the compression flag, the compression method, and the terminators of the empty
    // language tag and translated keyword. In the APP1 row, one NUL ends the XMP namespace string
    // before the packet.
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

// The pieces the container tests below put together.
struct Pieces {
    // Members are initialised in declaration order. picture must come first because jpeg, png and
    // webp() are all built from it.
    Picture picture = test_support::pattern_picture(16, 8);
    std::string jpeg = test_support::jpeg_of(picture);
    std::string png = test_support::png_of(picture);
    // An immediately invoked lambda builds the Make-only TIFF once for each Pieces.
    std::string camera_tiff = [] {
        ExifWriter exif;
        exif.text(EXIF_IFD_0, kMake, "Canon");
        return exif.tiff();
    }();
    std::string camera = "device | Camera: Canon | attention";
    std::string history = "xmp | Editing history (XMP) | attention";

    // An extended WebP: its VP8X chunk, the picture, then `after`.
    std::string webp(std::uint8_t flags, std::string_view after) const {
        // The VP8X flags byte announces the optional chunks that follow. The rows pair 0x08 with
        // an EXIF chunk and 0x04 with an XMP chunk, the bits WebP's extended format gives them.
        return test_support::webp_of_chunks(
            test_support::vp8x_chunk(picture, flags) +
            test_support::riff_chunk("VP8L", test_support::odd_vp8l_bitstream(picture)) +
            std::string(after));
    }
    // The PNG with `chunk` last before its end chunk.
    std::string png_ending_with(std::string_view chunk) const {
        // Works on a copy, so the shared PNG stays whole for other rows.
        std::string file = png;
        // The last 12 bytes are the IEND chunk: a 4-byte length, the type and a 4-byte CRC with no
        // data. Inserting at size − 12 places the chunk just before it.
        file.insert(file.size() - 12, chunk);
        return file;
    }
};

// Pads text to an odd length with a blank, so a RIFF chunk holding it needs a pad byte, which the
// rows then leave out. "abcd" becomes "abcd " and "abc" stays as it is.
std::string odd(std::string text) {
    if (text.size() % 2 == 0) text += ' ';
    return text;
}

// Cameras write their blocks in either byte order. Every field the check reports, and the
// orientation, read the same from a big-endian ("MM") block as from a little-endian ("II") one, in
// each container; the fixture was written by another writer than libexif.
TEST(MetadataFindings, BothByteOrdersGiveTheSameFindings) {
    // Builds one TIFF holding every reported field in the given byte order. Both orders make the
    // same writer calls, so only the byte order differs between them.
    const auto everything = [](ExifByteOrder order) {
        ExifWriter e(order);
        paris(e, "S", "W");
        // Tag 274 is Orientation, written as one unsigned short. The 8 here is what
        // file_orientation must return for these rows.
        e.text(EXIF_IFD_0, kMake, "Canon")
            .text(EXIF_IFD_0, kModel, "EOS 5D")
            .text(EXIF_IFD_0, kArtist, "Alice Example")
            .text(EXIF_IFD_0, kCopyright, "Example Corp")
            .text(EXIF_IFD_0, kSoftware, "GIMP 2.10")
            .text(EXIF_IFD_EXIF, kSerial, "SN-0042")
            .text(EXIF_IFD_EXIF, kTaken, "2024:05:17 14:03:09")
            .unsigned_short(EXIF_IFD_0, 274, 8);
        return e.tiff();
    };
    // South and west make both coordinates negative. These labels are expected for both byte
    // orders.
    const std::vector<std::string> labels = {
        "gps | Location: -48.85826, -2.28444 | exposed",
        "device | Camera: Canon EOS 5D | attention",
        "serial | Camera serial number: SN-0042 | exposed",
        "timestamp | Taken: 2024-05-17 14:03:09 | info",
        "author | Name in file: Alice Example | exposed",
        "author | Name in file: Example Corp | exposed",
        "software | Edited with: GIMP 2.10 | info",
    };
    const Pieces p;
    struct Row {
        std::string name;
        std::string file;
        std::vector<std::string> labels;
        int orientation;
    };
    std::vector<Row> rows;
    for (const auto& [order, order_name] : {std::pair{EXIF_BYTE_ORDER_MOTOROLA, "big-endian"},
                                            std::pair{EXIF_BYTE_ORDER_INTEL, "little-endian"}}) {
        const std::string tiff = everything(order);
        // Checks that the writer used the order asked for: big-endian blocks start "MM\0*" and
        // little-endian blocks start "II*\0".
        ASSERT_EQ(tiff.substr(0, 4), order == EXIF_BYTE_ORDER_MOTOROLA ? "MM\0*"s : "II*\0"s);
        rows.push_back({"JPEG APP1, "s + order_name,
                        test_support::jpeg_with_app1(p.jpeg, test_support::exif_header() + tiff),
                        labels, 8});
        rows.push_back({"PNG eXIf, "s + order_name,
                        test_support::png_with_chunks(p.png, test_support::png_chunk("eXIf", tiff)),
                        labels, 8});
        // Flag 0x08 in the VP8X header marks the EXIF chunk that follows the picture.
        rows.push_back({"WebP EXIF, "s + order_name,
                        p.webp(0x08, test_support::riff_chunk("EXIF", tiff)), labels, 8});
    }
    // The other writer's file differs only as its expected list shows: latitude positive,
    // longitude negative, and orientation 6.
    rows.push_back({"big-endian PNG eXIf of another writer",
                    test_support::read_file(fs::path(LUMARTH_TEST_FIXTURES) / "pictures" /
                                            "metadata" / "exif-motorola.png"),
                    {"gps | Location: 48.85826, -2.28444 | exposed",
                     "device | Camera: Canon EOS 5D | attention",
                     "serial | Camera serial number: SN-0042 | exposed",
                     "timestamp | Taken: 2024-05-17 14:03:09 | info",
                     "author | Name in file: Alice Example | exposed",
                     "author | Name in file: Example Corp | exposed",
                     "software | Edited with: GIMP 2.10 | info"},
                    6});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(labels_of(row.file), row.labels);
        // The orientation is read from the same bytes, outside the guarded copy.
        EXPECT_EQ(file_orientation(as_bytes(row.file)), row.orientation);
    }
}

// Each file's container structure is cut short, oversized or inconsistent. The walk must end
// inside the guarded bytes and report only findings whose bytes are actually present.
TEST(MetadataFindings, ContainerWalksStayInsideTheFile) {
    const Pieces p;
    // Odd length, so the XMP chunk without its pad byte ends the file exactly at the guard page.
    const std::string xmp = odd("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
    const std::string exif_chunk_header = "EXIF" + test_support::le32(0xFFFFFFFFu);
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> labels;
    };
    // "Fill bytes" means 0xFF bytes after the start marker with no marker after them. A segment
    // length of 1 is less than the two bytes the length field itself takes. The last row's
    // directory offset lies far past its eight-byte block.
    const std::vector<Row> rows = {
        {"WebP whose only chunk has an odd length and no pad byte",
         test_support::webp_of_chunks(test_support::riff_chunk(
             "VP8L", test_support::odd_vp8l_bitstream(p.picture), /*pad=*/false)),
         {}},
        {"extended WebP whose odd XMP chunk comes last without its pad byte",
         p.webp(0x04, test_support::riff_chunk("XMP ", xmp, /*pad=*/false)),
         {p.history}},
        {"extended WebP whose odd EXIF chunk comes last without its pad byte",
         p.webp(0x08, test_support::riff_chunk("EXIF", p.camera_tiff + '\0', /*pad=*/false)),
         {p.camera}},
        {"WebP chunk that claims 4 GiB", p.webp(0, "ABCD" + test_support::le32(0xFFFFFFFFu)), {}},
        {"WebP ending inside a chunk header", p.webp(0, "EXI"), {}},
        {"PNG chunk that claims 4 GiB",
         test_support::png_with_chunks(p.png, test_support::be32(0xFFFFFFFFu) + "tEXt"),
         {}},
        {"PNG ending inside a chunk header", p.png.substr(0, p.png.size() - 12) + "\0\0"s, {}},
        {"JPEG ending in fill bytes", "\xFF\xD8\xFF\xFF\xFF", {}},
        {"JPEG ending inside a segment length", "\xFF\xD8\xFF\xE1\x01", {}},
        {"JPEG segment shorter than its own length field", "\xFF\xD8\xFF\xE1\x00\x01\xFF\xD9"s, {}},
        {"an EXIF block of a TIFF header alone",
         test_support::png_with_chunks(p.png, test_support::png_chunk("eXIf", "II*\0"s)),
         {}},
        {"a TIFF header whose directory lies outside the block",
         test_support::png_with_chunks(
             p.png, test_support::png_chunk("eXIf", "MM\0*"s + test_support::be32(0xFFFFFFF0u))),
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(labels_of(row.file), row.labels);
    }
}

// Make and Artist, the Artist's value last in the block and cut short by the block's end; what
// follows the block would complete it.
TEST(MetadataFindings, AValueThatRunsPastItsBlockIsLeftOut) {
    const Pieces p;
    const std::string tiff =
        test_support::tiff_with_ascii_at(8, {{kMake, "Canon"}, {kArtist, "Alice Example"}});
    // Drops the last four bytes, from "ple" on. The Artist's count still claims bytes the block no
    // longer holds.
    const std::string cut = tiff.substr(0, tiff.size() - 4);  // ends in "Alice Exam"
    const std::string rest = "ple!";  // after the block, where a read past its end would look
    const std::string name = "author | Name in file: Alice Example | exposed";
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> labels;
    };
    // The JPEG insert offset is 2 for the start marker, 4 for APP1's marker and length, 6 for the
    // EXIF header, plus cut: right after the segment. The truncation rows end each file at the
    // same point inside its block. PNG cuts at the chunk's position plus 8 for length and type,
    // WebP after the extended header plus 8 for chunk id and size, JPEG after 2 + 4 + 6.
    const std::vector<Row> rows = {
        {"whole PNG eXIf block, for comparison",
         test_support::png_with_chunks(p.png, test_support::png_chunk("eXIf", tiff)),
         {p.camera, name}},
        {"PNG eXIf",
         test_support::png_with_chunks(p.png, test_support::png_chunk("eXIf", cut) + rest),
         {p.camera}},
        {"JPEG APP1",
         test_support::jpeg_with_app1(p.jpeg, test_support::exif_header() + cut)
             .insert(4 + 6 + cut.size() + 2, rest),
         {p.camera}},
        {"WebP EXIF", p.webp(0x08, test_support::riff_chunk("EXIF", cut) + rest), {p.camera}},
        {"PNG whose file ends inside its eXIf chunk",
         p.png_ending_with(test_support::png_chunk("eXIf", tiff))
             .substr(0, p.png.size() - 12 + 8 + cut.size()),
         {p.camera}},
        {"WebP whose file ends inside its EXIF chunk",
         p.webp(0x08, test_support::riff_chunk("EXIF", tiff))
             .substr(0, p.webp(0x08, "").size() + 8 + cut.size()),
         {p.camera}},
        {"JPEG whose file ends inside its APP1 segment",
         test_support::jpeg_with_app1(p.jpeg, test_support::exif_header() + tiff)
             .substr(0, 2 + 4 + 6 + cut.size()),
         {p.camera}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(labels_of(row.file), row.labels);
    }
}

// A TIFF structure of one field that gives nothing away: a decoy that passes for an EXIF block.
std::string junk_field_tiff() {
    // Little-endian header with the directory at offset 8, then one entry: tag 0xABCD, count 4,
    // and its four value bytes "junk" stored inside the entry. The tag is none the check reports,
    // so the block reads as TIFF yet yields nothing.
    return "II*\0"s + test_support::le32(8) + "\x01\0"s + "\xCD\xAB\x07\0"s +
           test_support::le32(4) + "junk"s;
}

// `count` JPEG APP1 segments, each holding `payload`.
std::string app1_segments(std::string_view payload, std::size_t count) {
    // The length counts its own two bytes plus the payload, so it fits 16 bits only while the
    // payload is at most 65 533 bytes.
    const std::size_t length = payload.size() + 2;
    // The high byte comes first, since JPEG lengths are big-endian: a 10-byte payload gives length
    // 12, written 0x00 0x0C.
    std::string segment = {'\xFF', '\xE1', static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)};
    segment += payload;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += segment;
    return out;
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Blocks that pass for EXIF but hold nothing readable, alone or by the thousand, must neither add
// findings nor hide the real Canon block behind them.
TEST(MetadataFindings, DecoyBlocksHideNothing) {
    const Pieces p;
    const std::string no_tiff = test_support::exif_header();
    // A TIFF header whose directory offset, 0xFFFF, lies past the end of its eight-byte block.
    const std::string header_only = "II*\0"s + test_support::le32(0xFFFF);
    // A directory of zero entries whose next-directory offset is 0: well formed, but empty.
    const std::string empty_directory =
        "II*\0"s + test_support::le32(8) + "\0\0"s + test_support::le32(0);
    const std::string junk = junk_field_tiff();
    // The JPEG with these APP1 payloads before the one holding the camera.
    const auto jpeg_after = [&](const std::string& segments) {
        // The decoys go in at offset 2, right after the start marker, so they come before the
        // Canon block in file order.
        std::string file = test_support::jpeg_with_app1(p.jpeg, no_tiff + p.camera_tiff);
        return file.insert(2, segments);
    };
    const auto png_after = [&](const std::string& chunks) {
        return test_support::png_with_chunks(
            p.png, chunks + test_support::png_chunk("eXIf", p.camera_tiff));
    };
    const auto webp_after = [&](const std::string& chunks) {
        return p.webp(0x08, chunks + test_support::riff_chunk("EXIF", p.camera_tiff));
    };
    constexpr std::size_t kMany = 5000;
    ExifWriter other;
    other.text(EXIF_IFD_0, kMake, "Nikon").text(EXIF_IFD_0, kArtist, "Bob");
    paris(other);
    ExifWriter first;
    first.text(EXIF_IFD_0, kMake, "Canon").text(EXIF_IFD_0, kArtist, "Alice");
    // Latitude S 10° and longitude 20° with no reference give -10.00000, 20.00000. other adds the
    // north-east location and a second make and artist.
    first.text(EXIF_IFD_GPS, kLatRef, "S")
        .rationals(EXIF_IFD_GPS, kLat, {{10, 1}, {0, 1}, {0, 1}})
        .rationals(EXIF_IFD_GPS, kLon, {{20, 1}, {0, 1}, {0, 1}});
    const std::string nikon = "device | Camera: Nikon | attention";
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> labels;
    };
    // In the two-block row, labels are grouped by kind in the fixed order, and within a kind the
    // first block's label comes first. The last row inserts the same Canon block ahead of the one
    // already there and expects a single label: equal findings are reported once.
    const std::vector<Row> rows = {
        {"JPEG: an EXIF header without a TIFF structure",
         jpeg_after(app1_segments(no_tiff, 1)),
         {p.camera}},
        {"JPEG: 5000 of them", jpeg_after(app1_segments(no_tiff, kMany)), {p.camera}},
        {"JPEG: a TIFF header and one junk field",
         jpeg_after(app1_segments(no_tiff + junk, 1)),
         {p.camera}},
        {"JPEG: 5000 of those", jpeg_after(app1_segments(no_tiff + junk, kMany)), {p.camera}},
        {"JPEG: a TIFF header without its directory",
         jpeg_after(app1_segments(no_tiff + header_only, 1)),
         {p.camera}},
        {"JPEG: an empty directory",
         jpeg_after(app1_segments(no_tiff + empty_directory, 1)),
         {p.camera}},
        {"PNG: a TIFF header and one junk field",
         png_after(test_support::png_chunk("eXIf", junk)),
         {p.camera}},
        {"PNG: 5000 blocks without a TIFF structure",
         png_after(repeated(test_support::png_chunk("eXIf", ""), kMany)),
         {p.camera}},
        {"PNG: a header without its directory, an empty one",
         png_after(test_support::png_chunk("eXIf", header_only) +
                   test_support::png_chunk("eXIf", empty_directory)),
         {p.camera}},
        {"WebP: a TIFF header and one junk field",
         webp_after(test_support::riff_chunk("EXIF", junk)),
         {p.camera}},
        {"WebP: 5000 blocks without a TIFF structure",
         webp_after(repeated(test_support::riff_chunk("EXIF", no_tiff), kMany)),
         {p.camera}},
        {"JPEG: two readable blocks, each kind of both in file order",
         jpeg_after(app1_segments(no_tiff + first.tiff(), 1) +
                    app1_segments(no_tiff + other.tiff(), 1)),
         {"gps | Location: -10.00000, 20.00000 | exposed",
          "gps | Location: 48.85826, 2.28444 | exposed", "device | Camera: Canon | attention",
          nikon, "author | Name in file: Alice | exposed", "author | Name in file: Bob | exposed"}},
        {"JPEG: a block twice is reported once",
         jpeg_after(app1_segments(no_tiff + p.camera_tiff, 1)),
         {p.camera}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(labels_of(row.file), row.labels);
    }
}

// A crafted file can hold a million blocks, each naming another camera. Every block is read, so
// the real block's location after them is reported; of one kind, the first 100 different findings
// are.
TEST(MetadataFindings, EveryBlockIsReadButAKindIsReportedAtMost100Times) {
    const Pieces p;
    std::string chunks;
    std::vector<std::string> labels = {"gps | Location: 48.85826, 2.28444 | exposed"};
    // Each of the 5000 blocks names a different camera, but only the first 100 device findings are
    // listed.
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "Cam" + std::to_string(i);
        chunks +=
            test_support::png_chunk("eXIf", test_support::tiff_with_ascii_at(8, {{kMake, name}}));
        if (i < 100) labels.push_back("device | Camera: " + name + " | attention");
    }
    // The real block comes last. Its location is the only gps finding, so it is reported; its
    // Canon make would be the 101st device finding and is left out.
    ExifWriter real;
    paris(real);
    real.text(EXIF_IFD_0, kMake, "Canon");
    const std::string file =
        test_support::png_with_chunks(p.png, chunks + test_support::png_chunk("eXIf", real.tiff()));
    EXPECT_EQ(labels_of(file), labels);
}

// The clean copy is turned as the first block that has an orientation says, wherever it lies.
TEST(MetadataFindings, TheOrientationComesFromTheBlockThatHasOne) {
    const Pieces p;
    const std::string no_tiff = test_support::exif_header();
    // Builds an APP1 payload whose only field is Orientation (tag 274 in IFD_0, an unsigned
    // short).
    const auto turned = [](int orientation) {
        ExifWriter exif;
        exif.unsigned_short(EXIF_IFD_0, 274, static_cast<std::uint16_t>(orientation));
        return test_support::exif_header() + exif.tiff();
    };
    struct Row {
        const char* name;
        std::string segments;
        int orientation;
    };
    // With no block, orientation 1 (upright) is returned. 9 lies outside EXIF's orientations 1 to
    // 8, so that block is passed over for the next. Of two valid blocks, the first wins.
    const std::vector<Row> rows = {
        {"no block", "", 1},
        {"one block", app1_segments(turned(6), 1), 6},
        {"after a TIFF header and one junk field",
         app1_segments(no_tiff + junk_field_tiff(), 1) + app1_segments(turned(6), 1), 6},
        {"after 5000 blocks without a TIFF structure",
         app1_segments(no_tiff, 5000) + app1_segments(turned(6), 1), 6},
        {"after a block without one",
         app1_segments(no_tiff + p.camera_tiff, 1) + app1_segments(turned(6), 1), 6},
        {"after one of 9, which is no orientation",
         app1_segments(turned(9), 1) + app1_segments(turned(6), 1), 6},
        {"of two, the first", app1_segments(turned(3), 1) + app1_segments(turned(6), 1), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string file = p.jpeg;
        // Inserted after the two-byte start marker, ahead of the JPEG's own segments.
        file.insert(2, row.segments);
        EXPECT_EQ(file_orientation(as_bytes(file)), row.orientation);
    }
}

}  // namespace
}  // namespace lumarth::pictures
