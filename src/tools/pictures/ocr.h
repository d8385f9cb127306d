#pragma once

// Text recognition by the external `tesseract` program, and the text findings made from what it
// reads: e-mail addresses, IBANs, phone numbers, web addresses, handles, number plates and the
// words of inboxes and bills.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pictures/findings.h"
#include "tools/pictures/picture.h"
#include "tools/pictures/resample.h"

namespace lumarth::pictures {

// One recognised word and its box as fractions of the recognised picture's width and height.
struct OcrWord {
    std::string text;  // trimmed, never empty
    float x = 0, y = 0, w = 0, h = 0;
};

using OcrLine = std::vector<OcrWord>;  // never empty

struct RecogniserOptions {
    // The program to run; when unset, "tesseract" is looked up in PATH at each run.
    std::optional<std::filesystem::path> program;
    // A recogniser that hangs is killed then, and the picture counts as not scanned.
    std::chrono::milliseconds time_limit = std::chrono::seconds(120);
    // zlib's level for the PNG handed over: the recogniser decodes it at once, so squeezing it
    // harder only costs time.
    int png_level = 1;
};

// The size of the picture handed to the recogniser: the picture's own, or fitted within
// 4000 × 4000 when its longer side is longer than that. Never larger than the picture.
Size recognition_size(std::uint32_t width, std::uint32_t height);

// Reads tesseract's tab-separated word rows into lines; `width` and `height` are those of the
// picture it was given. Rows that do not fit the format are skipped one by one.
std::vector<OcrLine> parse_tesseract_tsv(std::string_view text, float width, float height);

// Runs the recogniser on the picture. None when it is not there (then nothing is started), or
// when the picture cannot be handed over, the program cannot be started, does not take all of its
// input, fails, or runs past the time limit.
std::optional<std::vector<OcrLine>> run_tesseract(const Picture& picture,
                                                  const RecogniserOptions& options = {});

// A byte range [start, end) in a line's text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The boxes of the words whose byte ranges overlap `match`.
std::vector<Region> overlapping_word_boxes(const std::vector<ByteRange>& word_ranges,
                                           const OcrLine& words, ByteRange match);

// Appends the text findings of every line, line by line; within a line in the order of the
// patterns, and for one pattern in the order of its matches. Text already reported on a line by
// an earlier pattern is not reported again.
void append_text_findings(const std::vector<OcrLine>& lines, std::vector<Finding>& findings);

}  // namespace lumarth::pictures
