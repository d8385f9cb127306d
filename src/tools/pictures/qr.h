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
    // The processor time the search may use. The kernel ends it there, and counts it in whole
    // seconds (at least one); a busy computer makes the search take longer, not use more.
    std::chrono::seconds budget{3};
    // A search still running this long after it started has stalled, or is starved of the
    // processor past all reason: it is ended then.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
    // The picture is searched at full size in tiles of at most `tile` pixels a side, neighbours
    // overlapping by `overlap` pixels, so that every code no larger than the overlap lies whole in
    // one of them; then at half size, a quarter and so on in the same tiles, until the picture
    // fits in one: a larger code lies whole in a tile at the size where it is no larger than the
    // overlap. The reader's own work grows faster than the area it searches, so tiles cost less
    // than one pass over a large picture.
    std::uint32_t tile = 4096;
    std::uint32_t overlap = 768;
};

// Appends a "qr" finding for every QR symbol in the picture (held at full size, in any channels),
// in the order the search meets them: the label carries the first 80 characters of its text, the
// region the corners' bounding box. A symbol found in more than one tile or size is reported
// once, read when any of its finds was read.
void append_qr_findings(const Picture& picture, std::vector<Finding>& findings,
                        const QrOptions& options = {});

}  // namespace lumarth::pictures
