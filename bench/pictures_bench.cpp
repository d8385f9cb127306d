// The picture check and the clean copy on one 12-megapixel JPEG: the check without text
// recognition (goal: at most 0.5 s; decoding alone is the floor), the clean copy without
// redactions (goal: at most 1.2 times `vips copy` at quality 92, see pictures_peers.sh), and the
// blur of the whole picture (goal: under 1 s).
//
// The picture is LUMARTH_BENCH_PICTURE when set (pictures_peers.sh sets it, so that the peers
// work on the same file), otherwise a photo-like picture drawn here.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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

void BM_PostAnalyzeWithoutRecognition(benchmark::State& state) {
    AnalyzeOptions options;
    options.recognise_text = false;
    for (auto _ : state) {
        auto analysis = picture_analyze(picture_path(), options);
        if (!analysis) state.SkipWithError("picture not analysed");
        benchmark::DoNotOptimize(analysis);
    }
}
BENCHMARK(BM_PostAnalyzeWithoutRecognition)->Unit(benchmark::kMillisecond)->UseRealTime();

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
