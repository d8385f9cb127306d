// Loading pictures: the size cap, the kinds of file that are refused, format detection from the
// content, every decoder on real files, and the decoders' limits.

#include "tools/pictures/load.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/temp_dir.h"

namespace lumarth::pictures {
namespace {

namespace fs = std::filesystem;
using test_support::drawn_pictures;
using test_support::png_chunk;
using test_support::read_file;
using test_support::write_file;

std::string reason_of(const core::Result<LoadedPicture>& loaded) {
    if (loaded) return "loaded";
    if (loaded.error().code != "VALIDATION_FAILED" || loaded.error().issues.size() != 1 ||
        loaded.error().issues[0].path != "image") {
        return "unexpected error " + loaded.error().code;
    }
    return loaded.error().issues[0].code;
}

// The pixel at (x, y) as RGBA, whatever the picture's channels.
std::array<int, 4> rgba_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = p.row(y) + std::size_t{x} * p.channels;
    switch (p.channels) {
        case 1:
            return {px[0], px[0], px[0], 255};
        case 2:
            return {px[0], px[0], px[0], px[1]};
        case 3:
            return {px[0], px[1], px[2], 255};
        default:
            return {px[0], px[1], px[2], px[3]};
    }
}

// The header of a PNG of the given size and colour type, with one tiny IDAT: enough for the
// decoder to refuse it by its announced size, if it is going to.
std::string png_header_only(std::uint32_t width, std::uint32_t height, char colour_type) {
    std::string ihdr = test_support::be32(width) + test_support::be32(height);
    ihdr += {8, colour_type, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
           png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           png_chunk("IEND", "");
}

// Runs `body` in a child process and answers what it printed to the pipe it was given: for cases
// that change the process itself (its user, its descriptors).
template <typename Body>
std::string in_child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string answer = body();
        if (::write(fds[1], answer.data(), answer.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return answer;
}

// A progressive JPEG of `picture` whose every AC coefficient of every component has a scan of its
// own: 190 scans, each allowed, together far more than any encoder writes.
std::string jpeg_of_many_scans(const Picture& picture) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = picture.width;
    info.image_height = picture.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    std::vector<jpeg_scan_info> scans;
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int component = 0; component < 3; ++component) {
        for (int k = 1; k < 64; ++k) scans.push_back(jpeg_scan_info{1, {component}, k, k, 0, 0});
    }
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

class LoadTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path file(const std::string& name) const { return dir.path() / name; }
};

TEST_F(LoadTest, EveryFormatDecodesFromItsContent) {
    struct Row {
        const char* name;
        PictureFormat format;
        std::uint32_t channels;
        std::array<int, 4> top_left;  // expected colour, give or take the codec's loss
        std::array<int, 4> bottom_left;
        int tolerance;
    };
    // The gradient runs from red at the top to blue at the bottom.
    const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    const std::vector<Row> rows = {
        {"grad.png", PictureFormat::png, 3, red, blue, 0},
        {"png-named-as.jpg", PictureFormat::png, 3, red, blue, 0},
        {"deep.png", PictureFormat::png, 3, red, blue, 0},
        {"grad.jpg", PictureFormat::jpeg, 3, red, blue, 12},
        {"progressive.jpg", PictureFormat::jpeg, 3, red, blue, 12},
        {"grey.jpg", PictureFormat::jpeg, 1, {54, 54, 54, 255}, {18, 18, 18, 255}, 12},
        {"cmyk.jpg", PictureFormat::jpeg, 3, red, blue, 12},
        {"grad.gif", PictureFormat::gif, 4, red, blue, 8},
        {"interlaced.gif", PictureFormat::gif, 4, red, blue, 8},
        {"anim.gif", PictureFormat::gif, 4, red, blue, 8},
        {"grad.webp", PictureFormat::webp, 3, red, blue, 0},
        {"anim.webp", PictureFormat::webp, 4, red, blue, 0},
        {"grad.bmp", PictureFormat::bmp, 3, red, blue, 0},
        {"alpha.bmp", PictureFormat::bmp, 4, {255, 0, 0, 128}, {0, 0, 255, 128}, 1},
        {"palette-clear.png", PictureFormat::png, 4, {0, 255, 0, 255}, {0, 255, 0, 255}, 0},
        {"half-clear.png", PictureFormat::png, 4, {0, 255, 0, 255}, {0, 255, 0, 255}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto loaded = picture_load((drawn_pictures() / row.name).string());
        ASSERT_TRUE(loaded) << reason_of(loaded);
        EXPECT_EQ(loaded->format, row.format);
        EXPECT_EQ(loaded->picture.width, 64u);
        EXPECT_EQ(loaded->picture.height, 48u);
        EXPECT_EQ(loaded->picture.channels, row.channels);
        EXPECT_EQ(loaded->bytes.size(), fs::file_size(drawn_pictures() / row.name));
        const auto top = rgba_at(loaded->picture, 0, 0);
        const auto bottom = rgba_at(loaded->picture, 0, 47);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(top[c], row.top_left[c], row.tolerance) << "top, channel " << c;
            EXPECT_NEAR(bottom[c], row.bottom_left[c], row.tolerance) << "bottom, channel " << c;
        }
    }
    // The transparent half stays transparent.
    for (const char* name : {"palette-clear.png", "half-clear.png"}) {
        SCOPED_TRACE(name);
        const auto loaded = picture_load((drawn_pictures() / name).string());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(rgba_at(loaded->picture, 63, 0)[3], 0);
    }
}

TEST_F(LoadTest, FilesThatAreNoPictureOrNoFileAreRefusedWithTheirReason) {
    const fs::path directory = file("folder");
    fs::create_directory(directory);
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    fs::create_symlink(file("loop-b"), file("loop-a"));
    fs::create_symlink(file("loop-a"), file("loop-b"));
    write_file(file("empty.png"), "");
    write_file(file("text.png"), "just some words, no picture");
    write_file(file("tiff.png"), read_file(drawn_pictures() / "grad.tiff"));
    const std::string jpeg = read_file(drawn_pictures() / "grad.jpg");
    write_file(file("truncated.jpg"), jpeg.substr(0, jpeg.size() / 2));
    const std::string png = read_file(drawn_pictures() / "grad.png");
    write_file(file("truncated.png"), png.substr(0, png.size() / 2));
    const std::string gif = read_file(drawn_pictures() / "grad.gif");
    write_file(file("truncated.gif"), gif.substr(0, gif.size() / 2));
    const std::string webp = read_file(drawn_pictures() / "grad.webp");
    write_file(file("truncated.webp"), webp.substr(0, webp.size() - 10));
    const std::string bmp = read_file(drawn_pictures() / "grad.bmp");
    write_file(file("truncated.bmp"), bmp.substr(0, bmp.size() - 100));

    struct Row {
        const char* name;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"missing.png", "unreadable"},
        {"folder", "unreadable"},
        {"fifo", "unreadable"},
        {"loop-a", "unreadable"},
        {"empty.png", "unsupported_format"},
        {"text.png", "unsupported_format"},
        {"tiff.png", "unsupported_format"},
        {"truncated.jpg", "unsupported_format"},
        {"truncated.png", "unsupported_format"},
        {"truncated.gif", "unsupported_format"},
        {"truncated.webp", "unsupported_format"},
        {"truncated.bmp", "unsupported_format"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reason_of(picture_load(file(row.name).string())), row.reason);
    }
}

TEST_F(LoadTest, SizeCapIsCheckedOnTheFileBeforeReadingIt) {
    // A PNG padded with zeros after its end: exactly at the cap it loads, one byte more it is
    // refused. The 2 GB file is sparse and is never read.
    const std::string png = read_file(drawn_pictures() / "grad.png");
    const auto padded = [&](const char* name, off_t size) {
        write_file(file(name), png);
        EXPECT_EQ(::truncate(file(name).c_str(), size), 0);
    };
    padded("at-cap.png", 41'943'040);
    padded("over-cap.png", 41'943'041);
    padded("huge.png", off_t{2} << 30);
    EXPECT_EQ(reason_of(picture_load(file("at-cap.png").string())), "loaded");
    EXPECT_EQ(reason_of(picture_load(file("over-cap.png").string())), "too_large");
    EXPECT_EQ(reason_of(picture_load(file("huge.png").string())), "too_large");
}

TEST_F(LoadTest, SizeIsJudgedBeforeReadabilityAndRunningOutOfDescriptorsIsNoUnreadableFile) {
    // Too large and unreadable at once: the size is told. The test runs as a user the file
    // keeps out (root reads any file).
    write_file(file("locked.png"), read_file(drawn_pictures() / "grad.png"));
    ASSERT_EQ(::truncate(file("locked.png").c_str(), 41'943'041), 0);
    write_file(file("locked-small.png"), read_file(drawn_pictures() / "grad.png"));
    for (const char* name : {"locked.png", "locked-small.png"}) ::chmod(file(name).c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    const auto as_nobody = [&](const char* name) {
        return in_child([&] {
            if (::geteuid() == 0 && ::setuid(65534) != 0) return std::string("no setuid");
            return reason_of(picture_load(file(name).string()));
        });
    };
    EXPECT_EQ(as_nobody("locked.png"), "too_large");
    EXPECT_EQ(as_nobody("locked-small.png"), "unreadable");

    // With every descriptor taken, opening fails for this program's sake, not the file's.
    const std::string at_limit = in_child([&] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::dup(0) >= 0) {
        }
        const auto loaded = picture_load((drawn_pictures() / "grad.png").string());
        return loaded ? std::string("loaded")
                      : loaded.error().code + "/" + std::to_string(loaded.error().issues.size());
    });
    EXPECT_EQ(at_limit, "INTERNAL/0");
}

TEST_F(LoadTest, DecodersAreHeldToWhatTheyReallyAllocate) {
    // Each picture is 64 × 48: 9216 bytes as RGB, 12288 as RGBA. The limit lies just above the
    // picture in the layout it is kept in; what the decoding library keeps besides must fit too.
    struct Row {
        const char* name;
        std::uint32_t max_side;
        std::uint64_t max_bytes;
        bool loads;
    };
    const std::vector<Row> rows = {
        {"grad.jpg", 12000, 9300, true},
        // Its coefficients, two bytes each, are kept for the whole picture between scans.
        {"progressive.jpg", 12000, 9300, false},
        {"grad.bmp", 12000, 9300, true},
        // GdkPixbuf decodes run-length bitmaps with alpha.
        {"rle8.bmp", 12000, 9300, false},
        {"rle8.bmp", 12000, 12300, true},
        // A lossless WebP is decoded through a 32-bit copy of all its pixels.
        {"grad.webp", 12000, 12300, false},
        {"grad.webp", 12000, 9216 + 12288, true},
        // A still WebP over the side limit.
        {"grad.webp", 63, std::uint64_t{512} << 20, false},
        {"anim.webp", 12000, 12288 + 12288, true},
        {"anim.webp", 12000, 12300, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(row.max_bytes));
        LoadOptions options;
        options.limits = DecodeLimits{row.max_side, row.max_bytes};
        const auto loaded = picture_load((drawn_pictures() / row.name).string(), options);
        EXPECT_EQ(reason_of(loaded), row.loads ? "loaded" : "unsupported_format");
    }
}

TEST_F(LoadTest, JpegWarningsAndEndlessScansAreDamage) {
    const Picture picture = test_support::pattern_picture(16, 16);
    write_file(file("many-scans.jpg"), jpeg_of_many_scans(picture));
    // The last scan once more: libjpeg only warns of a bogus progression.
    const std::string progressive = read_file(drawn_pictures() / "progressive.jpg");
    const std::size_t last_scan = progressive.rfind("\xFF\xDA");
    const std::size_t end = progressive.rfind("\xFF\xD9");
    ASSERT_NE(last_scan, std::string::npos);
    std::string repeated = progressive;
    repeated.insert(end, progressive.substr(last_scan, end - last_scan));
    write_file(file("repeated-scan.jpg"), repeated);
    // Bytes where a marker should be.
    std::string stray = read_file(drawn_pictures() / "grad.jpg");
    stray.insert(stray.rfind("\xFF\xDA"), "stray bytes");
    write_file(file("stray-bytes.jpg"), stray);

    for (const char* name : {"many-scans.jpg", "repeated-scan.jpg", "stray-bytes.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reason_of(picture_load(file(name).string())), "unsupported_format");
    }
}

TEST_F(LoadTest, AGifImagePastTheScreensEdgeIsCut) {
    // A screen of 4 × 2; the image, 4 × 2 white pixels, starts at column 2.
    write_file(file("past-edge.gif"), test_support::gif_with_frame(4, 2, 2, 0, 4, 2));
    const auto loaded = picture_load(file("past-edge.gif").string());
    ASSERT_TRUE(loaded) << reason_of(loaded);
    ASSERT_EQ(loaded->picture.width, 4u);
    ASSERT_EQ(loaded->picture.height, 2u);
    ASSERT_EQ(loaded->picture.pixels.size(), 32u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const std::array<int, 4> want =
                x < 2 ? std::array<int, 4>{0, 0, 0, 0} : std::array<int, 4>{255, 255, 255, 255};
            EXPECT_EQ(rgba_at(loaded->picture, x, y), want);
        }
    }
    // The same image inside the screen reads whole.
    write_file(file("inside.gif"), test_support::gif_with_frame(4, 2, 0, 0, 4, 2));
    const auto inside = picture_load(file("inside.gif").string());
    ASSERT_TRUE(inside) << reason_of(inside);
    EXPECT_EQ(rgba_at(inside->picture, 3, 1), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST_F(LoadTest, SizeLimitsAreJudgedOnTheDecodedLayoutBeforeAllocating) {
    // Header-only files: a decoder that allocated before checking would take gigabytes here.
    struct Row {
        const char* name;
        std::uint32_t width, height;
        char colour_type;  // 2 RGB, 6 RGBA
    };
    const std::vector<Row> rows = {
        {"wide", 12001, 1, 2},
        {"tall", 1, 12001, 2},
        {"bomb", 100000, 100000, 2},
        // 12000² RGBA needs 576 MB, over the 512 MiB the decoders may use.
        {"rgba-at-limit", 12000, 12000, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(file("limit.png"), png_header_only(row.width, row.height, row.colour_type));
        EXPECT_EQ(reason_of(picture_load(file("limit.png").string())), "unsupported_format");
    }

    // A GIF whose screen is 65535 pixels square and a BMP of 100000 × 100000, both tiny files.
    std::string gif("GIF89a\xff\xff\xff\xff\x80\x00\x00", 13);
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);  // two colours
    gif += std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 16);
    write_file(file("bomb.gif"), gif);
    EXPECT_EQ(reason_of(picture_load(file("bomb.gif").string())), "unsupported_format");
    std::string bmp =
        "BM" + test_support::le32(70) + test_support::le32(0) + test_support::le32(54);
    bmp += test_support::le32(40) + test_support::le32(100000) + test_support::le32(100000);
    bmp += std::string("\x01\x00\x18\x00", 4) + std::string(24, '\0') + std::string(16, '\x7f');
    write_file(file("bomb.bmp"), bmp);
    EXPECT_EQ(reason_of(picture_load(file("bomb.bmp").string())), "unsupported_format");

    // A JPEG 12001 pixels wide is refused; one 12000 × 12000 (RGB, 432 MB) is decoded.
    write_file(file("wide.jpg"), test_support::jpeg_of(make_picture(12001, 8, 3)));
    EXPECT_EQ(reason_of(picture_load(file("wide.jpg").string())), "unsupported_format");
    write_file(file("largest.jpg"), test_support::jpeg_of(make_picture(12000, 12000, 3), 50));
    const auto largest = picture_load(file("largest.jpg").string());
    ASSERT_TRUE(largest) << reason_of(largest);
    EXPECT_EQ(largest->picture.width, 12000u);
    EXPECT_EQ(largest->picture.height, 12000u);
}

TEST_F(LoadTest, TenThousandChunksAreWalkedQuickly) {
    std::string chunks;
    for (int i = 0; i < 10000; ++i)
        chunks += png_chunk("tEXt", std::string("Comment\0chunk ", 14) + std::to_string(i));
    const std::string png =
        test_support::png_with_chunks(read_file(drawn_pictures() / "grad.png"), chunks);
    write_file(file("chatty.png"), png);
    const auto loaded = picture_load(file("chatty.png").string());
    ASSERT_TRUE(loaded) << reason_of(loaded);
    EXPECT_EQ(loaded->picture.width, 64u);
}

}  // namespace
}  // namespace lumarth::pictures
