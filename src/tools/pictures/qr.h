#pragma once

// QR codes in a picture, through ZXing. The reader's search for finder patterns can be made to
// take minutes (a picture tiled with them), and it offers no way to stop it, so it runs in a
// child process of its own that is killed when its time is up; the rest of the check goes on
// without QR findings then.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pictures/decode.h"
#include "tools/pictures/findings.h"
#include "tools/pictures/picture.h"

namespace lumarth::pictures {

// At most the first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// Where the QR step takes a picture's pixels from.
struct QrSource {
    std::uint32_t width = 0;  // the picture's full size
    std::uint32_t height = 0;
    // The picture at full size; or, when it was decoded smaller, that smaller picture and the
    // JPEG file it came from, of which regions are decoded again at full size.
    const Picture* full = nullptr;
    const Picture* reduced = nullptr;
    std::span<const std::uint8_t> jpeg;
    DecodeLimits limits = {};
};

struct QrOptions {
    // The processor time of the whole QR step, searches at both sizes included (counted in
    // whole seconds); on a busy computer it also ends after twice this time.
    std::chrono::milliseconds budget = std::chrono::seconds(3);
    // Pictures longer than this on a side are first searched in a copy scaled down to it; only
    // around the symbols found there is the picture searched again at full size.
    std::uint32_t pass_side = 2400;
};

// Appends a "qr" finding for every QR symbol in the picture, in the reader's order: the label
// carries the first 80 characters of its text, the region the corners' bounding box. Nothing is
// appended when the search runs out of time or fails.
void append_qr_findings(const QrSource& source, std::vector<Finding>& findings,
                        const QrOptions& options = {});

// The same for a picture held at full size.
void append_qr_findings(const Picture& picture, std::vector<Finding>& findings,
                        const QrOptions& options = {});

}  // namespace lumarth::pictures
