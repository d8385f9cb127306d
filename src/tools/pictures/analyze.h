#pragma once

// The picture check: what a picture gives away (`picture_analyze`, behind `post_analyze`).

#include <optional>
#include <string>

#include "core/error.h"
#include "tools/pictures/findings.h"
#include "tools/pictures/load.h"
#include "tools/pictures/ocr.h"

namespace lumarth::pictures {

struct AnalyzeOptions {
    LoadOptions load = {};
    bool recognise_text = true;
    RecogniserOptions recogniser = {};
};

// The preview: the picture scaled (area averaging) to fit within 1600 × 1600, enlarged when
// smaller, as RGB, encoded as a JPEG of quality 75, as a data URL. None when encoding fails.
std::optional<std::string> preview_data_url(const Picture& picture);

// Loads the picture and lists, in this order, its metadata findings, its XMP packet, its QR codes
// and its readable text, with the preview. A load failure is the result; a preview that cannot be
// encoded is "INTERNAL".
core::Result<PostAnalysis> picture_analyze(const std::string& path,
                                           const AnalyzeOptions& options = {});

}  // namespace lumarth::pictures
