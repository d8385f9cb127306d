#include "tools/pictures/analyze.h"

#include <openssl/evp.h>

#include <future>

#include "core/env.h"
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
    return preview_data_url(picture, fit_within(picture.width, picture.height, kPreviewSide));
}

std::optional<std::string> preview_data_url(const Picture& picture, Size size) {
    // Alpha is dropped, not blended; dropping it while scaling spares a copy of the picture
    // without it.
    const Picture scaled = resize_area_opaque(picture, size);
    const auto jpeg = encode_jpeg(scaled.channels == 3 ? scaled : to_rgb(scaled), kPreviewQuality);
    if (!jpeg) return std::nullopt;
    return "data:image/jpeg;base64," + base64(*jpeg);
}

unsigned scaled_decoding(std::uint32_t width, std::uint32_t height) {
    const Size preview = fit_within(width, height, kPreviewSide);
    unsigned chosen = 1;
    for (const unsigned d : {2u, 4u, 8u}) {
        const auto scaled = [d](std::uint32_t side) { return (side + d - 1) / d; };
        if (scaled(width) < preview.width || scaled(height) < preview.height) break;
        chosen = d;
    }
    return chosen;
}

core::Result<PostAnalysis> picture_analyze(const std::string& path, const AnalyzeOptions& options) {
    auto file = picture_read(path, options.load);
    if (!file) return std::unexpected(file.error());

    // Without recognition, which reads the picture in colour at up to 4000 pixels a side, a large
    // JPEG's colours are needed only for the preview: it is decoded once into grey at full size,
    // for the QR search, and its colours averaged down in blocks as the rows come, so that the
    // picture is never held at full size in colour.
    RecogniserOptions recogniser = options.recogniser;
    if (options.recognise_text && !recogniser.program) {
        recogniser.program = core::find_in_path("tesseract");
    }
    const bool recognise = options.recognise_text && recogniser.program.has_value();
    unsigned denominator = 1;
    if (file->format == PictureFormat::jpeg && !recognise) {
        if (const auto size = jpeg_size(file->bytes)) {
            denominator = scaled_decoding(size->width, size->height);
        }
    }
    // The picture the QR search reads (at full size) and the one the preview and the recogniser
    // start from: the same picture unless the JPEG was split.
    std::optional<Picture> whole;
    std::optional<GreyAndReduced> split;
    if (denominator == 1) {
        whole = decode_picture(file->format, file->bytes, options.load.limits);
    } else {
        split = decode_jpeg_grey_and_reduced(file->bytes, options.load.limits, denominator);
    }
    if (!whole && !split) return std::unexpected(picture_issue_error("unsupported_format"));
    const Picture& full = whole ? *whole : split->grey;
    const Picture& picture = whole ? *whole : split->reduced;
    const std::uint32_t width = full.width, height = full.height;

    // Recognition (mostly waiting for the recogniser) and the preview need nothing from the other
    // steps, so they run beside them; their results are put in their places below. Leaving early
    // waits for both, as the futures' destructors join their threads.
    std::future<std::optional<std::vector<OcrLine>>> recognised;
    if (recognise) {
        recognised =
            std::async(std::launch::async, [&] { return run_tesseract(picture, recogniser); });
    }
    const Size preview_size = fit_within(width, height, kPreviewSide);
    auto preview =
        std::async(std::launch::async, [&] { return preview_data_url(picture, preview_size); });

    PostAnalysis analysis;
    append_file_metadata_findings(file->bytes, analysis.findings);
    append_xmp_finding(file->bytes, analysis.findings);
    append_qr_findings(full, analysis.findings, options.qr);
    if (recognised.valid()) {
        if (const auto lines = recognised.get()) {
            append_text_findings(*lines, analysis.findings);
            analysis.text_scanned = true;
        }
    }

    auto url = preview.get();
    if (!url) return std::unexpected(core::app_error_new("INTERNAL"));
    analysis.width = width;
    analysis.height = height;
    analysis.format = std::string(format_name(file->format));
    analysis.preview = std::move(*url);
    analysis.faces_scanned = false;
    return analysis;
}

}  // namespace lumarth::pictures
