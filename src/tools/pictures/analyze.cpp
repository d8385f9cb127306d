#include "tools/pictures/analyze.h"

#include <openssl/evp.h>

#include <future>

#include "tools/pictures/encode.h"
#include "tools/pictures/exif.h"
#include "tools/pictures/qr.h"
#include "tools/pictures/resample.h"

namespace lumarth::pictures {
namespace {

constexpr std::uint32_t kPreviewSide = 1600;
constexpr int kPreviewQuality = 75;

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::optional<std::string> preview_data_url(const Picture& picture) {
    const Size size = fit_within(picture.width, picture.height, kPreviewSide);
    // Alpha is dropped, not blended; dropping it first spares scaling a channel nobody sees.
    const Picture scaled =
        picture.has_alpha() ? resize_area(to_rgb(picture), size) : resize_area(picture, size);
    const auto jpeg = encode_jpeg(scaled.channels == 3 ? scaled : to_rgb(scaled), kPreviewQuality);
    if (!jpeg) return std::nullopt;
    return "data:image/jpeg;base64," + base64(*jpeg);
}

core::Result<PostAnalysis> picture_analyze(const std::string& path, const AnalyzeOptions& options) {
    auto loaded = picture_load(path, options.load);
    if (!loaded) return std::unexpected(loaded.error());
    const Picture& picture = loaded->picture;

    // Recognition (mostly waiting for the recogniser) and the preview need nothing from the other
    // steps, so they run beside them; their results are put in their places below. Leaving early
    // waits for both, as the futures' destructors join their threads.
    std::future<std::optional<std::vector<OcrLine>>> recognised;
    if (options.recognise_text) {
        recognised = std::async(std::launch::async,
                                [&] { return run_tesseract(picture, options.recogniser); });
    }
    auto preview = std::async(std::launch::async, [&] { return preview_data_url(picture); });

    PostAnalysis analysis;
    if (const auto block = find_exif_block(loaded->bytes)) {
        if (const auto fields = read_exif(*block)) {
            append_metadata_findings(*fields, analysis.findings);
        }
    }
    append_xmp_finding(loaded->bytes, analysis.findings);
    append_qr_findings(picture, analysis.findings);
    if (recognised.valid()) {
        if (const auto lines = recognised.get()) {
            append_text_findings(*lines, analysis.findings);
            analysis.text_scanned = true;
        }
    }

    auto url = preview.get();
    if (!url) return std::unexpected(core::app_error_new("INTERNAL"));
    analysis.width = picture.width;
    analysis.height = picture.height;
    analysis.format = std::string(format_name(loaded->format));
    analysis.preview = std::move(*url);
    analysis.faces_scanned = false;
    return analysis;
}

}  // namespace lumarth::pictures
