#pragma once

// The picture check: what a picture gives away (`picture_analyze`, behind `post_analyze`).

#include <optional>
#include <string>

#include "core/error.h"
#include "tools/pictures/findings.h"
#include "tools/pictures/load.h"
#include "tools/pictures/ocr.h"
#include "tools/pictures/qr.h"
#include "tools/pictures/resample.h"

namespace lumarth::pictures {

struct AnalyzeOptions {
    LoadOptions load = {};
    bool recognise_text = true;
    RecogniserOptions recogniser = {};
    QrOptions qr = {};
};

// The preview: the picture scaled (area averaging) to fit within 1600 × 1600, enlarged when
// smaller, as RGB, encoded as a JPEG of quality 75, as a data URL. None when encoding fails.
std::optional<std::string> preview_data_url(const Picture& picture);
// The same at a given size: that of the picture's full size when `picture` was decoded smaller.
std::optional<std::string> preview_data_url(const Picture& picture, Size size);

// How much smaller a JPEG's colours are kept when nothing needs them at full size: 1, 2, 4 or 8,
// the most that keeps at least the preview's size.
unsigned scaled_decoding(std::uint32_t width, std::uint32_t height);

// Loads the picture and lists, in this order, its metadata findings, its XMP packet, its QR codes
// and its readable text, with the preview. A load failure is the result; a preview that cannot be
// encoded is "INTERNAL".
core::Result<PostAnalysis> picture_analyze(const std::string& path,
                                           const AnalyzeOptions& options = {});

}  // namespace lumarth::pictures
