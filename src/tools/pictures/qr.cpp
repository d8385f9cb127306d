#define ZX_USE_UTF8 1
#include "tools/pictures/qr.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <exception>

#include "core/utf8.h"

namespace lumarth::pictures {

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        at += core::utf8_next(text.substr(at)).length;
    }
    return std::string(text.substr(0, at));
}

void append_qr_findings(const Picture& picture, std::vector<Finding>& findings) {
    const Picture grey = to_grey(picture);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode)
        .setTryHarder(true)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setReturnErrors(true);
    ZXing::Results symbols;
    try {
        symbols = ZXing::ReadBarcodes(
            ZXing::ImageView(grey.pixels.data(), static_cast<int>(grey.width),
                             static_cast<int>(grey.height), ZXing::ImageFormat::Lum),
            hints);
    } catch (const std::exception&) {
        return;  // the decoder gave up on this picture: no codes to report
    }
    const auto width = static_cast<float>(picture.width);
    const auto height = static_cast<float>(picture.height);
    for (const ZXing::Result& symbol : symbols) {
        const ZXing::Position& corners = symbol.position();
        int min_x = corners[0].x, max_x = corners[0].x;
        int min_y = corners[0].y, max_y = corners[0].y;
        for (const auto& point : corners) {
            min_x = std::min(min_x, point.x), max_x = std::max(max_x, point.x);
            min_y = std::min(min_y, point.y), max_y = std::max(max_y, point.y);
        }
        const Region region{static_cast<float>(min_x) / width, static_cast<float>(min_y) / height,
                            static_cast<float>(max_x - min_x) / width,
                            static_cast<float>(max_y - min_y) / height};
        // A symbol that was found but not read counts as one without text.
        const std::string text =
            symbol.error() ? std::string() : first_characters(core::utf8_lossy(symbol.text()), 80);
        add_finding(findings, "qr", text.empty() ? "QR code" : "QR code: " + text,
                    "Anyone can scan it. It may lead to a private link, ticket or account.",
                    "attention", region);
    }
}

}  // namespace lumarth::pictures
