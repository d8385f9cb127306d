/*
 * Hands a picture to the tesseract program and reads back the words it recognised. run_tesseract
 * fits the picture within kLongestSide on each side, encodes it as an RGB PNG, runs the program
 * with that PNG on stdin and its TSV output on stdout, then passes the output to
 * parse_tesseract_tsv. That parser groups word rows into lines and gives each box as fractions of
 * the size that was sent. The small parsers below read TSV fields that may carry a leading plus
 * sign.
 */
#include "tools/pictures/ocr.h"

#include <charconv>
#include <cstdint>

#include "core/env.h"
#include "core/utf8.h"
#include "tools/pictures/child.h"
#include "tools/pictures/encode.h"

namespace lumarth::pictures {
namespace {

constexpr std::uint32_t kLongestSide = 4000;

// Every separator ends a part, so "a\tb\t" gives "a", "b" and an empty last part, and an empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A number as text with an optional leading "+", which from_chars does not take.
std::string_view without_plus(std::string_view text) {
    // Only a plus followed by something other than a sign is dropped: "+5" becomes "5", while "+",
    // "++5" and "+-5" stay as they are and then fail to parse.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    return text;
}

std::optional<float> parse_float(std::string_view text) {
    text = without_plus(text);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over after the number rejects the whole field, so "12px" is not read as 12, and an
    // empty field is rejected as well.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::uint32_t parse_u32_or_zero(std::string_view text) {
    text = without_plus(text);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any field that is not a whole unsigned number counts as 0, so two keys with unreadable
    // fields in the same places compare equal.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

}  // namespace

Size recognition_size(std::uint32_t width, std::uint32_t height) {
    if (std::max(width, height) <= kLongestSide) return Size{width, height};
    return fit_within(width, height, kLongestSide);
}

std::vector<OcrLine> parse_tesseract_tsv(std::string_view text, float width, float height) {
    std::vector<OcrLine> lines;
    if (!(width > 0) || !(height > 0)) return lines;
    struct LineKey {
        std::uint32_t page, block, paragraph, line;
        bool operator==(const LineKey&) const = default;
    };
    std::optional<LineKey> previous;
    for (const std::string_view row : split(text, '\n')) {
        const auto fields = split(row, '\t');
        // Rows whose level field is "5" are word rows. Fields 1 to 4 name the page, block,
        // paragraph and line; fields 6 to 9 give the box in pixels, 10 the confidence and 11 the
        // word. A word joins the last line only when it directly follows a kept word with the same
        // key; the same key appearing after another line starts a new line.
        if (fields.size() < 12 || fields[0] != "5") continue;
        const auto field = [&](std::size_t i) { return core::trim_unicode_white_space(fields[i]); };
        const auto left = parse_float(field(6));
        const auto top = parse_float(field(7));
        const auto box_width = parse_float(field(8));
        const auto box_height = parse_float(field(9));
        if (!left || !top || !box_width || !box_height) continue;
        const auto confidence = parse_float(field(10));
        if (!confidence) continue;
        const std::string_view word = field(11);
        if (word.empty() || *confidence < 0) continue;
        const LineKey key{parse_u32_or_zero(field(1)), parse_u32_or_zero(field(2)),
                          parse_u32_or_zero(field(3)), parse_u32_or_zero(field(4))};
        // Boxes become fractions of the size tesseract was given: left 400 in a 2000-pixel-wide
        // picture gives x = 0.2.
        OcrWord ocr_word{std::string(word), *left / width, *top / height, *box_width / width,
                         *box_height / height};
        if (previous && *previous == key) {
            lines.back().push_back(std::move(ocr_word));
        } else {
            lines.push_back(OcrLine{std::move(ocr_word)});
        }
        previous = key;
    }
    return lines;
}

std::optional<std::vector<OcrLine>> run_tesseract(const Picture& picture,
                                                  const RecogniserOptions& options) {
    const auto program = options.program ? options.program : core::find_in_path("tesseract");
    if (!program) return std::nullopt;

    const Size size = recognition_size(picture.width, picture.height);
    std::optional<std::string> png;
    // An RGB picture at its own size is encoded straight away with no converted copy; any other
    // channel count is turned into RGB first.
    if (size == Size{picture.width, picture.height}) {
        png = picture.channels == 3 ? encode_png(picture, options.png_level)
                                    : encode_png(to_rgb(picture), options.png_level);
    } else {
        // Scaled without alpha, so that no full-size copy without it is made first.
        const Picture scaled = resize_triangle_opaque(picture, size);
        png = scaled.channels == 3 ? encode_png(scaled, options.png_level)
                                   : encode_png(to_rgb(scaled), options.png_level);
    }
    if (!png) return std::nullopt;

    // Tesseract's OpenMP threads spin while they wait for each other: on a busy computer one
    // picture then takes tens of seconds instead of one. Alone it is fast, unless the user asks
    // otherwise.
    ChildOutcome run = run_child(*program, {"stdin", "stdout", "tsv"}, {"OMP_THREAD_LIMIT=1"}, *png,
                                 options.time_limit);
    // A program that took only part of the PNG, was stopped, or ended with a non-zero status
    // yields none rather than a partial list.
    if (!run.input_written || !run.exited || run.exit_status != 0) return std::nullopt;
    return parse_tesseract_tsv(core::utf8_lossy(run.output), static_cast<float>(size.width),
                               static_cast<float>(size.height));
}

}  // namespace lumarth::pictures
