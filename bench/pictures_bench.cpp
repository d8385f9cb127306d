// The picture check and the clean copy on one 12-megapixel JPEG: the check without text
// recognition against a plain decode of the same file as djpeg does it (BM_PostAnalyzeAgainst-
// PlainDecode runs them in alternated pairs and reports the medians and their ratio; the check
// reads the whole picture for QR codes at full size, and that one pass of the reader alone takes
// about twice the decode, so the goal is at most 5 times), the clean copy without redactions (goal:
// at most 1.2 times `vips copy` at quality 92, see pictures_peers.sh), and the blur of the whole
// picture (goal: under 1 s).
//
// The picture is LUMARTH_BENCH_PICTURE when set (pictures_peers.sh sets it, so that the peers
// work on the same file), otherwise a photo-like picture drawn here.
//
// Rows at the limits, each against its floor in alternated pairs (medians, and their ratio): the
// QR search of a 12000-pixel picture of many codes, of the 8000-pixel picture with codes across
// the edges of the search's former tiles and of the noisy 12000-pixel picture, each against one
// pass of the same reader over the whole picture (with what each found, and what the search
// missed of the pass's; bench/pictures_qr.sh runs them on a quiet or busy machine, against an
// older search too); the clean copy of a 12000-pixel JPEG turned by its EXIF orientation against
// the same copy upright, with the peak memory of each (each copy runs in a process of its own);
// and the refusal of a JPEG of 2080 scans against a plain decode of the same picture stored
// baseline.

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/pictures/analyze.h"
#include "tools/pictures/clean_copy.h"
#include "tools/pictures/decode.h"
#include "tools/pictures/encode.h"
#include "tools/pictures/load.h"
#include "tools/pictures/qr.h"

using namespace lumarth::pictures;
namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::temp_directory_path() / "lumarth-pictures-bench";

// Smooth shapes with sensor-like noise, 4000 × 3000, as a camera's JPEG at quality 90.
std::string drawn_photo() {
    fs::create_directories(kFolder);
    const fs::path path = kFolder / "photo.jpg";
    if (fs::exists(path)) return path.string();
    Picture p = make_picture(4000, 3000, 3);
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const float u = x / 4000.0f, v = y / 3000.0f;
            const float base[3] = {128 + 100 * std::sin(6 * u + 2 * v),
                                   128 + 90 * std::cos(5 * v - 3 * u),
                                   128 + 80 * std::sin(9 * u * v + 1)};
            for (int c = 0; c < 3; ++c) {
                const float value = base[c] + noise(random);
                p.row(y)[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
            }
        }
    }
    std::ofstream(path, std::ios::binary) << *encode_jpeg(p, 90);
    return path.string();
}

const std::string& picture_path() {
    static const std::string path = [] {
        fs::create_directories(kFolder);
        const char* given = std::getenv("LUMARTH_BENCH_PICTURE");
        return given ? std::string(given) : drawn_photo();
    }();
    return path;
}

void BM_Decode(benchmark::State& state) {
    picture_path();  // drawn before the clock runs
    for (auto _ : state) {
        auto loaded = picture_load(picture_path());
        if (!loaded) state.SkipWithError("picture not loaded");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak memory of this process and of its largest child (the QR search, the recogniser) so
// far, in MiB: pictures_hostile.sh reads them after one check of each hostile picture.
void report_memory(benchmark::State& state) {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peak_mib"] = static_cast<double>(self.ru_maxrss) / 1024;
    state.counters["child_peak_mib"] = static_cast<double>(children.ru_maxrss) / 1024;
}

// A refused picture is an answer too: the hostile pictures are measured whatever the check says.
void check(benchmark::State& state, bool recognise) {
    AnalyzeOptions options;
    options.recognise_text = recognise;
    bool refused = false;
    for (auto _ : state) {
        auto analysis = picture_analyze(picture_path(), options);
        refused = !analysis;
        benchmark::DoNotOptimize(analysis);
    }
    state.counters["refused"] = refused ? 1 : 0;
    report_memory(state);
}

void BM_PostAnalyzeWithoutRecognition(benchmark::State& state) {
    check(state, false);
}
BENCHMARK(BM_PostAnalyzeWithoutRecognition)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostAnalyze(benchmark::State& state) {
    check(state, true);
}
BENCHMARK(BM_PostAnalyze)->Unit(benchmark::kMillisecond)->UseRealTime();

// What djpeg does with the file, without writing the result: read it, decode it to RGB rows.
void plain_decode(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(std::size_t{info.output_width} * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(row.data());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor and the check one after the other in each iteration, so that both meet the same
// state of the machine; the counters are the medians in milliseconds and their ratio.
void BM_PostAnalyzeAgainstPlainDecode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    AnalyzeOptions options;
    options.recognise_text = false;
    std::vector<double> floor_ms, check_ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        plain_decode(picture_path());
        const auto t1 = Clock::now();
        auto analysis = picture_analyze(picture_path(), options);
        const auto t2 = Clock::now();
        if (!analysis) state.SkipWithError("picture not analysed");
        benchmark::DoNotOptimize(analysis);
        floor_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        check_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (floor_ms.empty()) return;
    state.counters["decode_ms"] = median(floor_ms);
    state.counters["check_ms"] = median(check_ms);
    state.counters["ratio"] = median(check_ms) / median(floor_ms);
}
BENCHMARK(BM_PostAnalyzeAgainstPlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostExportWithoutRedaction(benchmark::State& state) {
    const std::string out = (kFolder / "clean.jpg").string();
    for (auto _ : state) {
        if (!picture_export(picture_path(), out, {})) state.SkipWithError("copy not written");
    }
}
BENCHMARK(BM_PostExportWithoutRedaction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholePictureBlur(benchmark::State& state) {
    const auto loaded = picture_load(picture_path());
    if (!loaded) {
        state.SkipWithError("picture not loaded");
        return;
    }
    const Picture original = to_colour(Picture(loaded->picture));
    for (auto _ : state) {
        state.PauseTiming();
        Picture picture = original;
        state.ResumeTiming();
        apply_redaction(picture, Redaction{RedactionMode::blur, Region{0, 0, 1, 1}});
        benchmark::DoNotOptimize(picture.pixels.data());
    }
}
BENCHMARK(BM_WholePictureBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- QR codes in a 12000-pixel picture ---------------------------------------------------------

// 12000 × 12000 grey (the picture the search reads of a large JPEG checked without the
// recogniser): white, 80 codes of 3-pixel modules spread over it, and one of 40-pixel modules
// across the middle, 1000 pixels wide.
const Picture& many_codes() {
    static const Picture picture = [] {
        constexpr std::uint32_t kSide = 12000, kColumns = 9;
        Picture p = make_picture(kSide, kSide, 1);
        std::fill(p.pixels.begin(), p.pixels.end(), 255);
        const auto draw = [&](const std::string& text, std::uint32_t x0, std::uint32_t y0,
                              std::uint32_t module) {
            ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
            writer.setMargin(0);
            const ZXing::BitMatrix bits = writer.encode(text, 0, 0);
            for (int my = 0; my < bits.height(); ++my) {
                for (int mx = 0; mx < bits.width(); ++mx) {
                    if (!bits.get(mx, my)) continue;
                    for (std::uint32_t dy = 0; dy < module; ++dy) {
                        std::fill_n(p.row(y0 + my * module + dy) + x0 + mx * module, module, 0);
                    }
                }
            }
        };
        const std::uint32_t cell = kSide / kColumns;
        for (std::uint32_t i = 0; i < kColumns * kColumns; ++i) {
            if (i == kColumns * kColumns / 2) continue;  // the middle, where the large one lies
            draw("https://example.com/ticket/" + std::to_string(1000 + i),
                 (i % kColumns) * cell + 20 + (i * 7919u) % (cell - 200),
                 (i / kColumns) * cell + 20 + (i * 104729u) % (cell - 200), 3);
        }
        draw("the large code", kSide / 2 - 600, kSide / 2 - 600, 40);
        return p;
    }();
    return picture;
}

// A symbol of at least `modules` modules a side: its text made as long as that version takes.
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

// Draws a symbol `side` pixels wide at (x0, y0): modules of side / modules pixels, not a whole
// number, as in a photographed or scaled code.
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

// 8000 × 8000 grey: fourteen codes 800 to 900 pixels wide, of 117 to 177 modules, across the
// lines 2795 and 5205 down and across the picture, where tiles of 3179 pixels overlapping by 769
// (the search's tiles before) met; the same picture as the unit test's.
const Picture& codes_across_tile_edges() {
    static const Picture picture = [] {
        const std::uint32_t lines[2] = {2795, 5205};
        const std::uint32_t along[4] = {600, 1700, 4000, 7000};
        const int modules[7] = {177, 157, 137, 117, 169, 149, 129};
        Picture p = make_picture(8000, 8000, 1);
        std::fill(p.pixels.begin(), p.pixels.end(), 255);
        for (std::uint32_t i = 0; i < 14; ++i) {
            const auto bits = symbol_of("code " + std::to_string(i) + ": ", modules[i % 7]);
            const std::uint32_t side = 800 + (i * 37) % 100;
            const std::uint32_t line = lines[i % 2], place = along[(i / 2) % 4];
            const bool down = i < 8;
            draw_symbol(p, bits, (down ? line : place) - side / 2, (down ? place : line) - side / 2,
                        side);
        }
        return p;
    }();
    return picture;
}

// 12000 × 12000 grey, the largest picture a check takes, with noise as in a photo of a dim scene
// and five codes of 8-pixel modules: the unit test's picture.
const Picture& noisy_largest() {
    static const Picture picture = [] {
        constexpr std::uint32_t kSide = 12000;
        Picture p = make_picture(kSide, kSide, 1);
        std::fill(p.pixels.begin(), p.pixels.end(), 235);
        for (std::uint32_t i = 0; i < 5; ++i) {
            const auto bits = symbol_of("https://example.com/noisy/" + std::to_string(i), 25);
            draw_symbol(p, bits, 700 + i * 2200, 900 + i * 2100, bits.width() * 8);
        }
        std::uint32_t state = 12345;
        for (std::uint8_t& v : p.pixels) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(
                std::clamp(int{v} + static_cast<int>(state >> 26) - 32, 0, 255));
        }
        return p;
    }();
    return picture;
}

// The texts one pass of the reader over the whole grey picture reads, cut as labels are.
std::vector<std::string> full_size_pass(const Picture& grey) {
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
        if (!result.error()) texts.push_back(first_characters(result.text(), 80));
    }
    return texts;
}

double children_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The search against one pass of the same reader over the whole picture, alternated in each
// iteration: the medians of each's time, the search's processor time (its own process), what
// each found, and how many of the pass's codes the search missed.
void qr_against_full_size_pass(benchmark::State& state, const Picture& picture) {
    std::vector<double> floor_ms, search_ms, search_cpu_ms;
    std::size_t floor_found = 0, search_found = 0, missed = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<std::string> floor = full_size_pass(picture);
        floor_ms.push_back(ms_since(start));
        const double cpu = children_cpu_ms();
        start = Clock::now();
        std::vector<Finding> findings;
        append_qr_findings(picture, findings);
        search_ms.push_back(ms_since(start));
        search_cpu_ms.push_back(children_cpu_ms() - cpu);
        std::vector<std::string> found;
        for (const Finding& f : findings) {
            if (f.label.starts_with("QR code: ")) found.push_back(f.label.substr(9));
        }
        std::sort(floor.begin(), floor.end());
        std::sort(found.begin(), found.end());
        std::vector<std::string> not_found;
        std::set_difference(floor.begin(), floor.end(), found.begin(), found.end(),
                            std::back_inserter(not_found));
        floor_found = floor.size();
        search_found = findings.size();
        missed = std::max(missed, not_found.size());
    }
    state.counters["pass_ms"] = median(floor_ms);
    state.counters["search_ms"] = median(search_ms);
    state.counters["search_cpu_ms"] = median(search_cpu_ms);
    state.counters["ratio"] = median(search_ms) / median(floor_ms);
    state.counters["pass_found"] = static_cast<double>(floor_found);
    state.counters["search_found"] = static_cast<double>(search_found);
    state.counters["missed"] = static_cast<double>(missed);
}

void BM_QrSearchAgainstFullSizePass(benchmark::State& state) {
    qr_against_full_size_pass(state, many_codes());
}
BENCHMARK(BM_QrSearchAgainstFullSizePass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_QrAcrossTileEdgesAgainstFullSizePass(benchmark::State& state) {
    qr_against_full_size_pass(state, codes_across_tile_edges());
}
BENCHMARK(BM_QrAcrossTileEdgesAgainstFullSizePass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_QrNoisyLargestAgainstFullSizePass(benchmark::State& state) {
    qr_against_full_size_pass(state, noisy_largest());
}
BENCHMARK(BM_QrNoisyLargestAgainstFullSizePass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// --- The clean copy of a picture turned by its EXIF orientation ----------------------------------

// An EXIF block of one field, the orientation, as a JPEG's APP1 segment holds it.
std::string exif_orientation_segment(std::uint16_t orientation) {
    std::string tiff("II*\0\x08\0\0\0", 8);
    tiff += std::string("\x01\0", 2);                    // one field
    tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // 274, SHORT, one value
    tiff += static_cast<char>(orientation & 0xFF);
    tiff += std::string("\0\0\0", 3);
    tiff += std::string(4, '\0');  // no next directory
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xFF) + payload;
}

// 12000 × 12000, the largest picture taken, as a JPEG with the given orientation.
std::string largest_jpeg(std::uint16_t orientation) {
    fs::create_directories(kFolder);
    const fs::path path = kFolder / ("largest-" + std::to_string(orientation) + ".jpg");
    if (!fs::exists(path)) {
        static const std::string plain = [] {
            Picture p = allocate_picture(12000, 12000, 3);
            for (std::uint32_t y = 0; y < p.height; ++y) {
                std::uint8_t* row = p.row(y);
                for (std::uint32_t x = 0; x < p.width * 3; ++x) {
                    row[x] = static_cast<std::uint8_t>((x * 7 + y * 3) / 5);
                }
            }
            return *encode_jpeg(p, 80);
        }();
        std::string jpeg = plain;
        jpeg.insert(2, exif_orientation_segment(orientation));
        std::ofstream(path, std::ios::binary) << jpeg;
    }
    return path.string();
}

// One clean copy in a process of its own: its time, and the peak of its resident memory; none
// when the copy was not written.
std::optional<std::pair<double, double>> export_in_child(const std::string& source) {
    const std::string out = (kFolder / "turned-copy.jpg").string();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(picture_export(source, out, {}) ? 0 : 1);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::pair{ms_since(start), static_cast<double>(usage.ru_maxrss) / 1024};
}

void BM_TurnedCleanCopyAgainstUpright(benchmark::State& state) {
    const std::string upright = largest_jpeg(1), turned = largest_jpeg(6);
    std::vector<double> upright_ms, turned_ms;
    double upright_peak = 0, turned_peak = 0;
    for (auto _ : state) {
        const auto u = export_in_child(upright);
        const auto t = export_in_child(turned);
        if (!u || !t) {
            state.SkipWithError("copy not written");
            return;
        }
        upright_ms.push_back(u->first), turned_ms.push_back(t->first);
        upright_peak = std::max(upright_peak, u->second);
        turned_peak = std::max(turned_peak, t->second);
    }
    state.counters["upright_ms"] = median(upright_ms);
    state.counters["turned_ms"] = median(turned_ms);
    state.counters["ratio"] = median(turned_ms) / median(upright_ms);
    state.counters["upright_peak_mib"] = upright_peak;
    state.counters["turned_peak_mib"] = turned_peak;
}
BENCHMARK(BM_TurnedCleanCopyAgainstUpright)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// --- A JPEG of thousands of scans ---------------------------------------------------------------

// The drawn photo as a progressive JPEG of 2080 scans, every one allowed: one AC coefficient of
// one component a scan, sent bit by bit.
std::string many_scans_of(const Picture& picture) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int component = 0; component < 3; ++component) {
        for (int k = 1; k < 64; ++k) {
            for (int bit = 10; bit >= 0; --bit) {
                scans.push_back(
                    jpeg_scan_info{1, {component, 0, 0, 0}, k, k, bit == 10 ? 0 : bit + 1, bit});
            }
        }
    }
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
    jpeg_set_quality(&info, 90, TRUE);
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

void BM_ManyScansRefusedAgainstPlainDecode(benchmark::State& state) {
    const auto photo = picture_load(drawn_photo());
    if (!photo) {
        state.SkipWithError("photo not loaded");
        return;
    }
    const std::string many = many_scans_of(photo->picture);
    const fs::path plain = drawn_photo();
    std::vector<double> floor_ms, refused_ms;
    for (auto _ : state) {
        auto start = Clock::now();
        plain_decode(plain.string());
        floor_ms.push_back(ms_since(start));
        start = Clock::now();
        const auto decoded = decode_jpeg(
            std::span(reinterpret_cast<const std::uint8_t*>(many.data()), many.size()), {});
        refused_ms.push_back(ms_since(start));
        if (decoded) state.SkipWithError("2080 scans were decoded");
    }
    state.counters["decode_ms"] = median(floor_ms);
    state.counters["refused_ms"] = median(refused_ms);
    state.counters["ratio"] = median(refused_ms) / median(floor_ms);
}
BENCHMARK(BM_ManyScansRefusedAgainstPlainDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

}  // namespace
