#define ZX_USE_UTF8 1
#include "tools/pictures/qr.h"

#include <ZXing/ReadBarcode.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "core/logging.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace lumarth::pictures {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLabelCharacters = 80;
// The search's exit status when it ran out of processor time.
constexpr int kOutOfTime = 3;
// A few hundred bytes a symbol at most; anything far beyond is no answer of the search.
constexpr std::size_t kMaxAnswer = std::size_t{4} << 20;

// A symbol as the reader found it: its corners' bounding box in the full picture's pixels, and
// its text already cut to what the label shows.
struct Symbol {
    std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool unread = false;
    std::string text;
};

// --- The search, in the child process ----------------------------------------------------------

// One symbol as one record: a tag, whether it went unread, its box, its text. A record is far
// smaller than PIPE_BUF and goes out in one write, so it arrives whole or not at all.
void put_u32(std::string& out, std::uint32_t v) {
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    out.append(bytes, 4);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void send_symbol(int out, const Symbol& s) {
    std::string record = "S";
    record += static_cast<char>(s.unread ? 1 : 0);
    for (const std::int32_t v : {s.min_x, s.min_y, s.max_x, s.max_y}) {
        put_u32(record, static_cast<std::uint32_t>(v));
    }
    put_u32(record, static_cast<std::uint32_t>(s.text.size()));
    record += s.text;
    if (!write_all(out, record)) ::_exit(1);
}

// Reads the symbols in one grey tile and sends each: its box is scaled by `scale` (the level's
// reduction) and moved by the tile's place in the level.
void read_tile(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
               std::size_t stride, std::uint32_t x0, std::uint32_t y0, std::int64_t scale,
               int out) {
    // Trying harder scans every row for finder patterns instead of every few.
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode)
        .setTryHarder(true)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setReturnErrors(true);
    const ZXing::Results found = ZXing::ReadBarcodes(
        ZXing::ImageView(data, static_cast<int>(width), static_cast<int>(height),
                         ZXing::ImageFormat::Lum, static_cast<int>(stride)),
        hints);
    const auto place = [&](int v, std::uint32_t offset) {
        const std::int64_t full = (std::int64_t{v} + offset) * scale;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(full, INT32_MIN, INT32_MAX));
    };
    for (const ZXing::Result& result : found) {
        const ZXing::Position& corners = result.position();
        int min_x = corners[0].x, max_x = corners[0].x;
        int min_y = corners[0].y, max_y = corners[0].y;
        for (const auto& point : corners) {
            min_x = std::min(min_x, point.x), max_x = std::max(max_x, point.x);
            min_y = std::min(min_y, point.y), max_y = std::max(max_y, point.y);
        }
        Symbol symbol{place(min_x, x0),
                      place(min_y, y0),
                      place(max_x, x0),
                      place(max_y, y0),
                      static_cast<bool>(result.error()),
                      {}};
        if (!symbol.unread) {
            symbol.text = first_characters(core::utf8_lossy(result.text()), kLabelCharacters);
        }
        send_symbol(out, symbol);
    }
}

// One tile's place along one side of a level: where it starts, and how long it is.
struct Span {
    std::uint32_t start = 0, length = 0;
};

// The reader thresholds each block of 8 × 8 pixels by its neighbourhood, counted from the
// picture's corner: tiles start on that grid, so that inside a tile the reader sees every pixel
// as black or white as one pass over the whole picture would.
constexpr std::uint32_t kReaderGrid = 8;

// The tiles along one side of `length` pixels: as few as cover it with neighbours overlapping by
// at least `overlap`, spread evenly, each at most `tile` long and starting on the reader's grid
// (the last one ends with the side).
std::vector<Span> spans(std::uint32_t length, std::uint32_t tile, std::uint32_t overlap) {
    if (length <= tile) return {Span{0, length}};
    // Moving a start down to the grid takes up to 7 pixels from the overlap before it and adds
    // them to the tile, so both are planned with that room.
    const std::uint64_t least = std::uint64_t{overlap} + kReaderGrid;
    const std::uint64_t most = tile - kReaderGrid;
    const std::uint64_t count = (length - least + (most - least) - 1) / (most - least);
    const std::uint64_t size = (length + (count - 1) * least + count - 1) / count;
    std::vector<Span> out;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t even = (length - size) * i / (count - 1);
        const std::uint64_t start = even / kReaderGrid * kReaderGrid;
        const std::uint64_t end = i + 1 == count ? length : start + size;
        out.push_back(
            Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
    }
    return out;
}

std::uint32_t luma_of(const std::uint8_t* p, std::uint32_t channels) {
    if (channels < 3) return p[0];
    return (2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u;
}

// The picture at half its size (rounded up) in grey: each pixel the average luma of the block of
// up to 2 × 2 pixels it stands for.
Picture half_grey(ConstPixelView from) {
    Picture half = allocate_picture((from.width + 1) / 2, (from.height + 1) / 2, 1);
    const std::uint32_t c = from.channels;
    for (std::uint32_t y = 0; y < half.height; ++y) {
        const std::uint8_t* top = from.row(2 * y);
        const std::uint8_t* bottom = 2 * y + 1 < from.height ? from.row(2 * y + 1) : nullptr;
        std::uint8_t* out = half.row(y);
        for (std::uint32_t x = 0; x < half.width; ++x) {
            const std::uint32_t left = 2 * x, right = 2 * x + 1;
            std::uint32_t sum = luma_of(top + std::size_t{left} * c, c);
            std::uint32_t count = 1;
            if (right < from.width) sum += luma_of(top + std::size_t{right} * c, c), ++count;
            if (bottom) {
                sum += luma_of(bottom + std::size_t{left} * c, c), ++count;
                if (right < from.width) sum += luma_of(bottom + std::size_t{right} * c, c), ++count;
            }
            out[x] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return half;
}

// Searches every tile of one level; true when the level fits in one tile (the last level).
bool search_level(ConstPixelView level, std::int64_t scale, const QrOptions& options, int out) {
    const std::vector<Span> across = spans(level.width, options.tile, options.overlap);
    const std::vector<Span> down = spans(level.height, options.tile, options.overlap);
    for (const Span& y : down) {
        for (const Span& x : across) {
            const ConstPixelView tile{level.row(y.start) + std::size_t{x.start} * level.channels,
                                      x.length, y.length, level.channels, level.stride};
            if (level.channels == 1) {
                read_tile(tile.data, tile.width, tile.height, tile.stride, x.start, y.start, scale,
                          out);
            } else {
                const Picture grey = to_grey(tile);
                read_tile(grey.pixels.data(), grey.width, grey.height, grey.row_bytes(), x.start,
                          y.start, scale, out);
            }
        }
    }
    return across.size() == 1 && down.size() == 1;
}

void search(const Picture& picture, const QrOptions& options, int out) {
    if (search_level(view_of(picture), 1, options, out)) return;
    Picture level = half_grey(view_of(picture));
    for (std::int64_t scale = 2;; scale *= 2) {
        if (search_level(view_of(level), scale, options, out)) return;
        level = half_grey(view_of(level));
    }
}

void out_of_time(int) {
    ::_exit(kOutOfTime);
}

[[noreturn]] void child_main(int out, const Picture& picture, const QrOptions& options,
                             pid_t parent) {
    // Ends with the thread that waits for it, and holds none of the program's descriptors (an
    // open pipe of another check would otherwise not see its end while this runs).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(2);
    if (out > 3) ::close_range(3, static_cast<unsigned>(out) - 1, 0);
    ::close_range(static_cast<unsigned>(out) + 1, ~0u, 0);
    ::prctl(PR_SET_NAME, "lumarth-qr");
    // Its processor time is what the budget bounds, so that a busy computer does not cut short
    // the search of an ordinary picture. At the soft limit the kernel says so and the search
    // ends; at the hard one, a second later, the kernel kills it. A crash leaves no core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXCPU, out_of_time);
    const auto seconds = static_cast<rlim_t>(std::max<std::int64_t>(options.budget.count(), 1));
    const rlimit processor{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &processor);
    try {
        search(picture, options, out);
    } catch (...) {
        ::_exit(1);  // the reader gave up: what it read so far has gone out
    }
    if (!write_all(out, "E")) ::_exit(1);
    ::_exit(0);
}

// --- The check's side ------------------------------------------------------------------------

struct Answer {
    std::vector<Symbol> symbols;  // whole records, in the order they were sent
    bool complete = false;        // the end record came
};

Answer parse(std::string_view in) {
    Answer answer;
    std::size_t at = 0;
    const auto u32 = [&](std::uint32_t& v) {
        if (in.size() - at < 4) return false;
        std::memcpy(&v, in.data() + at, 4);
        at += 4;
        return true;
    };
    while (at < in.size()) {
        const char tag = in[at++];
        if (tag == 'E') {
            answer.complete = at == in.size();
            break;
        }
        if (tag != 'S' || at >= in.size()) break;
        const bool unread = in[at++] != 0;
        std::uint32_t v[4], length = 0;
        if (!u32(v[0]) || !u32(v[1]) || !u32(v[2]) || !u32(v[3]) || !u32(length) ||
            in.size() - at < length) {
            break;
        }
        answer.symbols.push_back(
            Symbol{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                   static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3]), unread,
                   std::string(in.substr(at, length))});
        at += length;
    }
    return answer;
}

bool centre_inside(const Symbol& s, const Symbol& of) {
    const std::int64_t cx = (std::int64_t{s.min_x} + s.max_x) / 2;
    const std::int64_t cy = (std::int64_t{s.min_y} + s.max_y) / 2;
    return cx >= of.min_x && cx <= of.max_x && cy >= of.min_y && cy <= of.max_y;
}

// Adds a symbol unless it is one already kept, found again in an overlapping tile or at another
// size (the centre of either inside the other, and no two different texts); a symbol kept unread
// takes the text of a later find of it that was read.
void merge(std::vector<Symbol>& kept, Symbol symbol) {
    for (Symbol& k : kept) {
        if (!centre_inside(symbol, k) && !centre_inside(k, symbol)) continue;
        if (!k.unread && !symbol.unread && k.text != symbol.text) continue;
        if (k.unread && !symbol.unread) k = std::move(symbol);
        return;
    }
    kept.push_back(std::move(symbol));
}

enum class Ending { finished, processor_time, stalled, failed };

std::string_view ending_name(Ending ending) {
    switch (ending) {
        case Ending::finished:
            return "finished";
        case Ending::processor_time:
            return "processor_time";
        case Ending::stalled:
            return "stalled";
        case Ending::failed:
            break;
    }
    return "failed";
}

struct Outcome {
    std::vector<Symbol> symbols;
    Ending ending = Ending::failed;
};

// Runs the search in a child process and keeps every symbol it sent, however it ended.
Outcome bounded_search(const Picture& picture, const QrOptions& options) {
    const Clock::time_point deadline = Clock::now() + options.stall_limit;
    Outcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
    core::UniqueFd drain(fds[0]), feed(fds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) child_main(feed.get(), picture, options, parent);
    feed.reset();

    std::string answer;
    bool ended = false, stalled = false, overflowed = false;
    char buffer[4096];
    while (!ended && !stalled && !overflowed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            stalled = true;
            break;
        }
        pollfd fd{drain.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(drain.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            ended = true;
            break;
        }
        if (answer.size() + static_cast<std::size_t>(n) > kMaxAnswer)
            overflowed = true;
        else
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    Answer read = parse(answer);
    for (Symbol& s : read.symbols) merge(outcome.symbols, std::move(s));
    if (stalled) {
        outcome.ending = Ending::stalled;
    } else if (ended && read.complete && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.ending = Ending::finished;
    } else if (ended && ((WIFEXITED(status) && WEXITSTATUS(status) == kOutOfTime) ||
                         (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))) {
        // SIGKILL that this side did not send is the hard limit.
        outcome.ending = Ending::processor_time;
    }
    return outcome;
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        at += core::utf8_next(text.substr(at)).length;
    }
    return std::string(text.substr(0, at));
}

std::chrono::seconds qr_budget(std::uint32_t width, std::uint32_t height,
                               const QrOptions& options) {
    // In floating point, where the product cannot wrap; whole seconds are exact in it far beyond
    // any picture's count.
    const double pixels = static_cast<double>(std::uint64_t{width} * height);
    const double per_megapixel = static_cast<double>(options.budget_per_megapixel.count());
    const double seconds = std::ceil(pixels / 1e6 * per_megapixel / 1e3);
    constexpr double kMost = std::numeric_limits<std::int32_t>::max();
    const auto proportional =
        std::chrono::seconds(static_cast<std::int64_t>(std::clamp(seconds, 0.0, kMost)));
    return std::max(options.budget, proportional);
}

void append_qr_findings(const Picture& picture, std::vector<Finding>& findings,
                        const QrOptions& options) {
    if (picture.width == 0 || picture.height == 0) return;
    QrOptions bounded = options;
    // Tiles must be larger than their overlap, with room for the reader's grid, for the search to
    // move on.
    bounded.tile = std::max<std::uint32_t>(options.tile, 4 * kReaderGrid);
    bounded.overlap = std::min(options.overlap, bounded.tile / 2 - kReaderGrid);
    bounded.budget = qr_budget(picture.width, picture.height, options);
    // The time a stalled search is given grows with its budget.
    const double stretch = static_cast<double>(std::max<std::int64_t>(bounded.budget.count(), 1)) /
                           static_cast<double>(std::max<std::int64_t>(options.budget.count(), 1));
    bounded.stall_limit = std::chrono::milliseconds(static_cast<std::int64_t>(
        std::min(static_cast<double>(options.stall_limit.count()) * stretch, 1e12)));
    const Outcome outcome = bounded_search(picture, bounded);
    if (outcome.ending != Ending::finished) {
        core::log_warn("post.qr_unfinished", {{"reason", std::string(ending_name(outcome.ending))},
                                              {"found", outcome.symbols.size()}});
    }
    const auto width = static_cast<float>(picture.width);
    const auto height = static_cast<float>(picture.height);
    for (const Symbol& s : outcome.symbols) {
        const Region region{static_cast<float>(s.min_x) / width,
                            static_cast<float>(s.min_y) / height,
                            static_cast<float>(s.max_x - s.min_x) / width,
                            static_cast<float>(s.max_y - s.min_y) / height};
        // A symbol that was found but not read counts as one without text.
        add_finding(findings, "qr", s.text.empty() ? "QR code" : "QR code: " + s.text,
                    "Anyone can scan it. It may lead to a private link, ticket or account.",
                    "attention", region);
    }
}

}  // namespace lumarth::pictures
