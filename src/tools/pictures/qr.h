#pragma once

// QR codes in a picture, through ZXing. The reader's search for finder patterns can be made to
// take minutes (a picture tiled with them), and it offers no way to stop it, so it runs in a
// child process of its own, held to a budget of processor time. The symbols it reads reach the
// check as it goes: a search ended early keeps what it read, and the log says that it ended early.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pictures/findings.h"
#include "tools/pictures/picture.h"

namespace lumarth::pictures {

// At most the first `count` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

struct QrOptions {
    // The processor time the search may use: at least `budget`, and `budget_per_megapixel` for
    // each million pixels of the picture, so that a large picture gets the time its search needs
    // (a 12000-pixel square about 15 s, some four times what it takes) and only a stalled or
    // hostile search is cut. The kernel ends the search there, counting whole seconds; a busy
    // computer makes the search take longer, not use more.
    std::chrono::seconds budget{3};
    std::chrono::milliseconds budget_per_megapixel{100};
    // A search still running this long after it started, for a search of `budget`, has stalled
    // or is starved of the processor past all reason: it is ended then. A larger budget stretches
    // it in proportion.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
    // The picture is searched at full size in tiles of at most `tile` pixels a side, neighbours
    // overlapping by at least `overlap` pixels; then at half size, a quarter and so on in the same
    // tiles, until the picture fits in one. A code up to 2000 pixels wide lies whole in a tile at
    // full size, with room around it for the reader's local threshold; the tiles start on the
    // grid of that threshold, so that a tile reads such a code as one pass over the whole picture
    // does. A larger code lies whole in a tile at a size where its modules are still 5 pixels or
    // more, even in the largest version (177 modules and the quiet zone), and there the reader
    // reads it almost as surely as at full size; with modules of 2 or 3 pixels at half size it
    // missed one code in three. The reader's own work grows faster than the area it searches, and
    // in tiles of 8192 pixels it began to miss codes among 80, so tiles cost less and find more
    // than one pass over a large picture.
    std::uint32_t tile = 6144;
    std::uint32_t overlap = 2048;
};

// The processor time the search of a picture of this size may use, in whole seconds.
std::chrono::seconds qr_budget(std::uint32_t width, std::uint32_t height,
                               const QrOptions& options = {});

// Appends a "qr" finding for every QR symbol in the picture (held at full size, in any channels),
// in the order the search meets them: the label carries the first 80 characters of its text, the
// region the corners' bounding box. A symbol found in more than one tile or size is reported
// once, read when any of its finds was read.
void append_qr_findings(const Picture& picture, std::vector<Finding>& findings,
                        const QrOptions& options = {});

}  // namespace lumarth::pictures
