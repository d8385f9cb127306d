// The picture check and the clean copy on one 12-megapixel JPEG: the check without text
// recognition against a plain decode of the same file as djpeg does it (goal: at most 2 times;
// BM_PostAnalyzeAgainstPlainDecode runs them in alternated pairs and reports the medians and
// their ratio), the clean copy without redactions (goal: at most 1.2 times `vips copy` at quality
// 92, see pictures_peers.sh), and the blur of the whole picture (goal: under 1 s).
//
// The picture is LUMARTH_BENCH_PICTURE when set (pictures_peers.sh sets it, so that the peers
// work on the same file), otherwise a photo-like picture drawn here.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
#include <random>
#include <string>
#include <vector>

#include "tools/pictures/analyze.h"
#include "tools/pictures/clean_copy.h"
#include "tools/pictures/encode.h"
#include "tools/pictures/load.h"

using namespace lumarth::pictures;
namespace fs = std::filesystem;

namespace {

const fs::path kFolder = fs::temp_directory_path() / "lumarth-pictures-bench";

// Smooth shapes with sensor-like noise, 4000 × 3000, as a camera's JPEG at quality 90.
std::string drawn_photo() {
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

}  // namespace
