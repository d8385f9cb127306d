// QR codes found in drawn pictures: their text, where they are, and the cut at 80 characters.

#define ZX_USE_UTF8 1
#include "tools/pictures/qr.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/log_capture.h"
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
    append_qr_findings(tiles, findings, QrOptions{std::chrono::seconds(1)});
    EXPECT_TRUE(findings.empty());

    test_support::TempDir dir;
    const std::string png = test_support::png_with_chunks(
        test_support::png_of(tiles),
        test_support::png_chunk("tEXt", std::string("XML\0<x:xmpmeta/>", 16)));
    test_support::write_file(dir.path() / "tiles.png", png);
    AnalyzeOptions options;
    options.recognise_text = false;
    options.qr.budget = std::chrono::seconds(1);
    const auto analysis = picture_analyze((dir.path() / "tiles.png").string(), options);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->findings.size(), 1u);
    EXPECT_EQ(analysis->findings[0].kind, "xmp");
    EXPECT_EQ(analysis->width, 600u);
}

TEST(QrFindings, ACodeInALargePictureIsReadAtFullSize) {
    // 5000 × 3000 white with the ticket code near the bottom right corner: read in a tile at full
    // size and again at half size, it is reported once, with the corners it has at full size.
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
        SCOPED_TRACE("a JPEG whose colours are kept at half size");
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

// A QR code to draw: its text, its top left corner and the side of one module, in pixels.
struct Code {
    std::string text;
    std::uint32_t x = 0, y = 0, module = 2;
};

// A white RGB picture with the codes drawn on it in black (the symbols only; the white around
// them is their quiet zone).
Picture picture_with_codes(std::uint32_t width, std::uint32_t height,
                           const std::vector<Code>& codes) {
    Picture p = make_picture(width, height, 3);
    std::fill(p.pixels.begin(), p.pixels.end(), 255);
    for (const Code& code : codes) {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setMargin(0);
        const ZXing::BitMatrix bits = writer.encode(code.text, 0, 0);
        for (int my = 0; my < bits.height(); ++my) {
            for (int mx = 0; mx < bits.width(); ++mx) {
                if (!bits.get(mx, my)) continue;
                for (std::uint32_t dy = 0; dy < code.module; ++dy) {
                    std::uint8_t* row = p.row(code.y + my * code.module + dy);
                    std::fill_n(row + (code.x + std::size_t(mx) * code.module) * 3,
                                std::size_t{code.module} * 3, 0);
                }
            }
        }
    }
    return p;
}

// `count` small codes (2-pixel modules, 42 pixels a side) spread over the picture, each at its
// own place within a cell of a grid, so that some lie across the lines along which a search might
// cut the picture.
std::vector<Code> spread_codes(std::uint32_t width, std::uint32_t height, std::uint32_t count) {
    std::uint32_t columns = 1;
    while (columns * columns < count) ++columns;
    const std::uint32_t rows = (count + columns - 1) / columns;
    const std::uint32_t cell_w = width / columns, cell_h = height / rows;
    std::vector<Code> codes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t free_w = cell_w - 60, free_h = cell_h - 60;
        codes.push_back(Code{"code " + std::to_string(i + 1) + " of " + std::to_string(count),
                             (i % columns) * cell_w + 10 + (i * 7919u) % free_w,
                             (i / columns) * cell_h + 10 + (i * 104729u) % free_h, 2});
    }
    return codes;
}

// What one pass of the reader over the whole picture at full size reads: the texts, sorted.
std::vector<std::string> full_size_pass(const Picture& picture) {
    const Picture grey = to_grey(picture);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode)
        .setTryHarder(true)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setReturnErrors(true);
    std::vector<std::string> texts;
    for (const auto& result : ZXing::ReadBarcodes(
             ZXing::ImageView(grey.pixels.data(), static_cast<int>(grey.width),
                              static_cast<int>(grey.height), ZXing::ImageFormat::Lum),
             hints)) {
        if (!result.error()) texts.push_back(result.text());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::vector<std::string> qr_texts(const std::vector<Finding>& findings) {
    std::vector<std::string> texts;
    for (const Finding& f : findings) {
        if (f.kind != "qr") continue;
        texts.push_back(f.label.starts_with("QR code: ") ? f.label.substr(9) : "");
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A progressive JPEG of an RGB picture, as cameras and editors write them (libjpeg's standard
// progression of ten scans).
std::string progressive_jpeg_of(const Picture& picture) {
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
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_simple_progression(&info);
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

AnalyzeOptions without_recogniser() {
    AnalyzeOptions options;
    options.recognise_text = false;
    return options;
}

// Large pictures with many small codes: whatever one pass of the reader over the whole picture at
// full size reads is found, whether the picture is held at full size (PNG, or any picture when the
// recogniser runs) or a JPEG is decoded smaller for the preview (a JPEG checked without it).
TEST(QrFindings, EveryCodeAFullSizePassReadsIsFound) {
    struct Row {
        const char* name;
        std::uint32_t width, height, codes;
        const char* file;
        bool large_code;  // and one code 870 pixels wide across the middle
    };
    const std::vector<Row> rows = {
        {"3600 square, nine codes, JPEG", 3600, 3600, 9, "p.jpg", false},
        {"4800 square, fifteen codes and a large one, JPEG", 4800, 4800, 15, "p.jpg", true},
        {"6000 × 2600, twelve codes, PNG", 6000, 2600, 12, "p.png", false},
    };
    test_support::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Code> codes = spread_codes(row.width, row.height, row.codes);
        if (row.large_code) {
            // 29 modules of 30 pixels, its middle on the picture's middle.
            codes.push_back(Code{"the large code", row.width / 2 - 435, row.height / 2 - 435, 30});
        }
        const Picture page = picture_with_codes(row.width, row.height, codes);
        const auto path = dir.path() / row.file;
        test_support::write_file(path, std::string(row.file).ends_with(".jpg")
                                           ? test_support::jpeg_of(page, 95)
                                           : test_support::png_of(page));
        const auto decoded = picture_load(path.string());
        ASSERT_TRUE(decoded);
        const std::vector<std::string> floor = full_size_pass(decoded->picture);
        // The pictures are drawn so that the floor reads every code.
        ASSERT_EQ(floor.size(), codes.size());

        const auto analysis = picture_analyze(path.string(), without_recogniser());
        ASSERT_TRUE(analysis);
        EXPECT_EQ(qr_texts(analysis->findings), floor);
    }
}

// A QR symbol of `modules` modules a side or the next larger version: its text is made as long
// as that version takes.
ZXing::BitMatrix symbol_of(const std::string& tag, int modules) {
    const auto encode = [&](std::size_t length) {
        std::string text = tag;
        while (text.size() < length) text += static_cast<char>('a' + text.size() % 26);
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setMargin(0);
        return writer.encode(text, 0, 0);
    };
    std::size_t shortest = tag.size(), longest = 2900;
    while (shortest < longest) {
        const std::size_t middle = (shortest + longest) / 2;
        if (encode(middle).width() >= modules) {
            longest = middle;
        } else {
            shortest = middle + 1;
        }
    }
    return encode(shortest);
}

// Draws a symbol in black on a grey picture, `side` pixels wide from (x0, y0): its modules are
// `side` / modules pixels, not a whole number, as in a photographed or scaled code.
void draw_symbol(Picture& grey, const ZXing::BitMatrix& bits, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t side) {
    const double module = static_cast<double>(side) / bits.width();
    for (std::uint32_t y = 0; y < side; ++y) {
        const int my = std::min(bits.height() - 1, static_cast<int>(y / module));
        for (std::uint32_t x = 0; x < side; ++x) {
            if (bits.get(std::min(bits.width() - 1, static_cast<int>(x / module)), my)) {
                grey.row(y0 + y)[x0 + x] = 0;
            }
        }
    }
}

// Fourteen codes 800 to 900 pixels wide, of 117 to 177 modules (modules of 4.5 to 7.5 pixels), on
// an 8000-pixel square, each across a line where tiles of a search might meet (lines 2795 and
// 5205 across and down, where tiles of 3179 pixels overlapping by 769 did): one pass of the
// reader over the whole picture reads most of them, and the search reads every one it reads. Read
// at half size, where such a code lies whole in one tile of that layout, modules of 2 to 4 pixels
// are often missed.
TEST(QrFindings, CodesAcrossTheEdgesOfTilesAreFound) {
    const std::uint32_t lines[2] = {2795, 5205};
    const std::uint32_t along[4] = {600, 1700, 4000, 7000};
    const int modules[7] = {177, 157, 137, 117, 169, 149, 129};
    Picture page = make_picture(8000, 8000, 1);
    std::fill(page.pixels.begin(), page.pixels.end(), 255);
    for (std::uint32_t i = 0; i < 14; ++i) {
        const ZXing::BitMatrix bits = symbol_of("code " + std::to_string(i) + ": ", modules[i % 7]);
        const std::uint32_t side = 800 + (i * 37) % 100;
        // Eight across the lines down the picture, six across the lines across it.
        const std::uint32_t line = lines[i % 2], place = along[(i / 2) % 4];
        const bool down = i < 8;
        draw_symbol(page, bits, (down ? line : place) - side / 2, (down ? place : line) - side / 2,
                    side);
    }
    // Labels hold the first 80 characters of a text, which tell these codes apart.
    std::vector<std::string> floor;
    for (const std::string& text : full_size_pass(page))
        floor.push_back(first_characters(text, 80));
    std::sort(floor.begin(), floor.end());
    ASSERT_GE(floor.size(), 10u);
    std::vector<Finding> findings;
    append_qr_findings(page, findings);
    const std::vector<std::string> found = qr_texts(findings);
    std::vector<std::string> missed;
    std::set_difference(floor.begin(), floor.end(), found.begin(), found.end(),
                        std::back_inserter(missed));
    EXPECT_EQ(missed, std::vector<std::string>{}) << found.size() << " found";
}

// Reading a progressive JPEG again for each place costs the whole file each time; the search
// reads it once, and finds in it what it finds in the same picture stored as a baseline JPEG.
TEST(QrFindings, AProgressiveJpegGivesWhatItsBaselineTwinGives) {
    const Picture page = picture_with_codes(3600, 3600, spread_codes(3600, 3600, 9));
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "baseline.jpg", test_support::jpeg_of(page, 95));
    test_support::write_file(dir.path() / "progressive.jpg", progressive_jpeg_of(page));
    const auto baseline =
        picture_analyze((dir.path() / "baseline.jpg").string(), without_recogniser());
    const auto progressive =
        picture_analyze((dir.path() / "progressive.jpg").string(), without_recogniser());
    ASSERT_TRUE(baseline && progressive);
    EXPECT_EQ(qr_texts(baseline->findings).size(), 9u);
    EXPECT_EQ(qr_texts(progressive->findings), qr_texts(baseline->findings));
}

// Keeps one processor busy for as long as it lives.
class BusyLoop {
public:
    BusyLoop()
        : thread_([this] {
              while (!stop_.load(std::memory_order_relaxed)) {
              }
          }) {}
    ~BusyLoop() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A shared processor stretches the time a search takes, not the processor time it needs: with
// sixteen checks at once on one processor, shared with sixteen busy loops besides, every search
// still finds its codes. The budget is a second; each search needs a fraction of it.
TEST(QrFindings, ABusyComputerDoesNotCutTheSearchShort) {
    const Picture page = picture_with_codes(
        2400, 2400,
        {Code{"first", 100, 100, 4}, Code{"second", 1200, 1200, 4}, Code{"third", 2000, 300, 4}});
    QrOptions options;
    options.budget = std::chrono::seconds(1);
    std::vector<std::vector<Finding>> results(16);
    // Everything runs on a thread held to one processor; what it starts (threads, the search's
    // process) is held there with it.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<int>(sched_getcpu()), &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        std::vector<std::unique_ptr<BusyLoop>> loops;
        for (int i = 0; i < 16; ++i) loops.push_back(std::make_unique<BusyLoop>());
        std::vector<std::thread> checks;
        for (auto& findings : results) {
            checks.emplace_back([&] { append_qr_findings(page, findings, options); });
        }
        for (auto& check : checks) check.join();
    }).join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("check " + std::to_string(i) + " of sixteen at once");
        EXPECT_EQ(qr_texts(results[i]), (std::vector<std::string>{"first", "second", "third"}));
    }
}

// The largest picture a check takes, 12000 pixels square, grey with noise (as a photo of a dim
// scene) and five codes: its search needs several seconds of processor time, which a budget of
// one second for any picture would cut short. The budget grows with the picture, so the search
// finishes and reads all five.
TEST(QrFindings, ALargePictureGetsTheTimeItsSearchNeeds) {
    constexpr std::uint32_t kSide = 12000;
    Picture page = make_picture(kSide, kSide, 1);
    std::fill(page.pixels.begin(), page.pixels.end(), 235);
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < 5; ++i) {
        texts.push_back("https://example.com/noisy/" + std::to_string(i));
        const ZXing::BitMatrix bits = symbol_of(texts.back(), 25);
        draw_symbol(page, bits, 700 + i * 2200, 900 + i * 2100, bits.width() * 8);
    }
    std::uint32_t state = 12345;
    for (std::uint8_t& v : page.pixels) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(
            std::clamp(int{v} + static_cast<int>(state >> 26) - 32, 0, 255));
    }
    QrOptions options;
    options.budget = std::chrono::seconds(1);
    test_support::LogCapture log;
    std::vector<Finding> findings;
    append_qr_findings(page, findings, options);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(qr_texts(findings), texts);
    for (const auto& event : log.events()) {
        EXPECT_NE(event.fields["event"], "post.qr_unfinished") << event.fields.dump();
    }
}

// The processes this one started, by their ids.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (name) state ppid ...: the name may hold anything but ends at the last ")".
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

// The "Max cpu time" line of a process's limits file.
std::string cpu_time_limit(const std::string& limits_file) {
    std::ifstream limits(limits_file);
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max cpu time")) return line;
    }
    return {};
}

// The limit on processor time the kernel holds the search's process to, read back from the
// running process: its "Max cpu time" line of /proc/<pid>/limits, soft and hard. Until the child
// sets its own limit it shows the one it inherited from this process, so that line is passed over.
TEST(QrFindings, TheSearchIsHeldToItsBudgetInSeconds) {
    const Picture tiles = finder_pattern_tiles(600);
    QrOptions options;
    options.budget = std::chrono::seconds(2);
    const std::string inherited = cpu_time_limit("/proc/self/limits");
    std::string limits_line;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done && limits_line.empty()) {
            for (const pid_t child : children_of_this_process()) {
                const std::string line =
                    cpu_time_limit("/proc/" + std::to_string(child) + "/limits");
                if (!line.empty() && line != inherited) limits_line = line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<Finding> findings;
    append_qr_findings(tiles, findings, options);
    done = true;
    watcher.join();
    std::istringstream fields(limits_line.substr(std::string("Max cpu time").size()));
    std::string soft, hard, unit;
    fields >> soft >> hard >> unit;
    EXPECT_EQ(soft, "2") << limits_line;
    EXPECT_EQ(hard, "3") << limits_line;
    EXPECT_EQ(unit, "seconds") << limits_line;
}

// A search that is ended before it is done says so in the log, and keeps what it found: the
// code in the left part of this picture is read before the right part, tiled with finder
// patterns, uses up the search's time.
TEST(QrFindings, ASearchEndedEarlyKeepsWhatItFoundAndSaysSo) {
    Picture page = picture_with_codes(8000, 600, {Code{"found first", 100, 100, 6}});
    const Picture tiles = finder_pattern_tiles(600);
    for (std::uint32_t y = 0; y < 600; ++y) {
        std::uint8_t* row = page.row(y) + std::size_t{7200} * 3;
        for (std::uint32_t x = 0; x < 600; ++x) std::fill_n(row + x * 3, 3, tiles.row(y)[x]);
    }
    QrOptions options;
    options.budget = std::chrono::seconds(1);
    test_support::LogCapture log;
    std::vector<Finding> findings;
    append_qr_findings(page, findings, options);
    EXPECT_EQ(qr_texts(findings), std::vector<std::string>{"found first"});
    std::vector<core::Json> unfinished;
    for (const auto& event : log.events()) {
        if (event.fields["event"] == "post.qr_unfinished") unfinished.push_back(event.fields);
    }
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0]["reason"], "processor_time");
    EXPECT_EQ(unfinished[0]["found"], 1);
}

}  // namespace
}  // namespace lumarth::pictures
