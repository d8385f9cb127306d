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
// A JPEG decoded smaller keeps at least this many pixels on its longer side, so that QR codes are
// still found in it.
constexpr std::uint32_t kScaledLongerSide = 1800;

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
    const std::uint32_t longer = std::max(width, height);
    unsigned chosen = 1;
    for (const unsigned d : {2u, 4u, 8u}) {
        const auto scaled = [d](std::uint32_t side) { return (side + d - 1) / d; };
        if (scaled(longer) < kScaledLongerSide || scaled(width) < preview.width ||
            scaled(height) < preview.height) {
            break;
        }
        chosen = d;
    }
    return chosen;
}

core::Result<PostAnalysis> picture_analyze(const std::string& path, const AnalyzeOptions& options) {
    auto file = picture_read(path, options.load);
    if (!file) return std::unexpected(file.error());

    // Without recognition, which reads the picture at up to 4000 pixels a side, nothing needs a
    // large JPEG at full size: it is decoded at a fraction of its size by libjpeg's DCT scaling,
    // which is much faster, and only the places where a QR code shows are decoded again at full
    // size.
    RecogniserOptions recogniser = options.recogniser;
    if (options.recognise_text && !recogniser.program) {
        recogniser.program = core::find_in_path("tesseract");
    }
    const bool recognise = options.recognise_text && recogniser.program.has_value();
    std::uint32_t width = 0, height = 0;
    unsigned denominator = 1;
    if (file->format == PictureFormat::jpeg && !recognise) {
        if (const auto size = jpeg_size(file->bytes)) {
            width = size->width, height = size->height;
            denominator = scaled_decoding(width, height);
        }
    }
    std::optional<Picture> decoded =
        denominator == 1 ? decode_picture(file->format, file->bytes, options.load.limits)
                         : decode_jpeg_scaled(file->bytes, options.load.limits, denominator);
    if (!decoded) return std::unexpected(picture_issue_error("unsupported_format"));
    const Picture& picture = *decoded;
    if (denominator == 1) width = picture.width, height = picture.height;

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
    if (const auto block = find_exif_block(file->bytes)) {
        if (const auto fields = read_exif(*block)) {
            append_metadata_findings(*fields, analysis.findings);
        }
    }
    append_xmp_finding(file->bytes, analysis.findings);
    QrSource qr;
    qr.width = width;
    qr.height = height;
    (denominator == 1 ? qr.full : qr.reduced) = &picture;
    qr.jpeg = file->bytes;
    qr.limits = options.load.limits;
    append_qr_findings(qr, analysis.findings, options.qr);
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
