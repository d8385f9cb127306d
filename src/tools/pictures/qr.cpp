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
#include <cstring>
#include <exception>
#include <optional>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "tools/pictures/resample.h"

namespace lumarth::pictures {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLabelCharacters = 80;

// A symbol as the reader found it: its corners' bounding box in the full picture's pixels, and
// its text already cut to what the label shows.
struct Symbol {
    std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool unread = false;
    std::string text;
};

// The symbols in a grey picture, their boxes scaled by `scale` and moved by the offset.
// Trying harder scans every row for finder patterns instead of every few.
std::vector<Symbol> read_symbols(const Picture& grey, double scale_x, double scale_y,
                                 std::int32_t offset_x, std::int32_t offset_y, bool try_harder) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode)
        .setTryHarder(try_harder)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setReturnErrors(true);
    const ZXing::Results found = ZXing::ReadBarcodes(
        ZXing::ImageView(grey.pixels.data(), static_cast<int>(grey.width),
                         static_cast<int>(grey.height), ZXing::ImageFormat::Lum),
        hints);
    std::vector<Symbol> symbols;
    for (const ZXing::Result& result : found) {
        const ZXing::Position& corners = result.position();
        int min_x = corners[0].x, max_x = corners[0].x;
        int min_y = corners[0].y, max_y = corners[0].y;
        for (const auto& point : corners) {
            min_x = std::min(min_x, point.x), max_x = std::max(max_x, point.x);
            min_y = std::min(min_y, point.y), max_y = std::max(max_y, point.y);
        }
        Symbol symbol;
        symbol.min_x = static_cast<std::int32_t>(min_x * scale_x) + offset_x;
        symbol.min_y = static_cast<std::int32_t>(min_y * scale_y) + offset_y;
        symbol.max_x = static_cast<std::int32_t>(max_x * scale_x) + offset_x;
        symbol.max_y = static_cast<std::int32_t>(max_y * scale_y) + offset_y;
        symbol.unread = static_cast<bool>(result.error());
        if (!symbol.unread) {
            symbol.text = first_characters(core::utf8_lossy(result.text()), kLabelCharacters);
        }
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// The grey copy the first search runs on: the picture itself in grey when it is no longer than
// `side`, otherwise scaled down to fit (area averaging).
Picture pass_copy(const Picture& picture, std::uint32_t side) {
    if (picture.width <= side && picture.height <= side) return to_grey(picture);
    return to_grey(resize_area_opaque(picture, fit_within(picture.width, picture.height, side)));
}

struct Box {
    std::uint32_t x0, y0, x1, y1;
};

// The symbol's box widened by half its size and a little more on every side, within the picture.
Box around(const Symbol& s, std::uint32_t width, std::uint32_t height) {
    const std::int64_t margin =
        std::max<std::int64_t>(s.max_x - s.min_x, s.max_y - s.min_y) / 2 + 32;
    const auto clamp = [](std::int64_t v, std::uint32_t limit) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, limit));
    };
    return Box{clamp(s.min_x - margin, width), clamp(s.min_y - margin, height),
               clamp(s.max_x + margin + 1, width), clamp(s.max_y + margin + 1, height)};
}

bool centre_inside(const Symbol& s, const Symbol& of) {
    const std::int64_t cx = (std::int64_t{s.min_x} + s.max_x) / 2;
    const std::int64_t cy = (std::int64_t{s.min_y} + s.max_y) / 2;
    return cx >= of.min_x && cx <= of.max_x && cy >= of.min_y && cy <= of.max_y;
}

// The whole search; runs in the child process.
std::vector<Symbol> search(const QrSource& source, std::uint32_t pass_side) {
    const Picture& base = source.full ? *source.full : *source.reduced;
    const Picture pass = pass_copy(base, pass_side);
    if (pass.width == source.width && pass.height == source.height) {
        return read_symbols(pass, 1.0, 1.0, 0, 0, true);
    }
    const double sx = static_cast<double>(source.width) / pass.width;
    const double sy = static_cast<double>(source.height) / pass.height;
    std::vector<Symbol> kept;
    // The reduced copy of a large picture is only scanned for candidates, not row by row: each is
    // read again, trying harder, at full size.
    for (const Symbol& candidate : read_symbols(pass, sx, sy, 0, 0, false)) {
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const Symbol& k) { return centre_inside(candidate, k); })) {
            continue;
        }
        // Read again at full size around it: the small copy can find a symbol whose modules are
        // too fine to decode there, and its corners are only as exact as its pixels.
        const Box box = around(candidate, source.width, source.height);
        std::optional<Picture> region;
        if (source.full) {
            region =
                to_grey(view_of(*source.full, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0));
        } else {
            region = decode_jpeg_grey_region(
                source.jpeg, source.limits,
                JpegRegion{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0});
        }
        bool found = false;
        if (region) {
            for (Symbol& s : read_symbols(*region, 1.0, 1.0, static_cast<std::int32_t>(box.x0),
                                          static_cast<std::int32_t>(box.y0), true)) {
                if (std::any_of(kept.begin(), kept.end(),
                                [&](const Symbol& k) { return centre_inside(s, k); })) {
                    continue;
                }
                kept.push_back(std::move(s));
                found = true;
            }
        }
        if (!found) kept.push_back(candidate);
    }
    return kept;
}

void put_u32(std::string& out, std::uint32_t v) {
    char bytes[4];
    std::memcpy(bytes, &v, 4);
    out.append(bytes, 4);
}

std::string serialise(const std::vector<Symbol>& symbols) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(symbols.size()));
    for (const Symbol& s : symbols) {
        for (const std::int32_t v : {s.min_x, s.min_y, s.max_x, s.max_y}) {
            put_u32(out, static_cast<std::uint32_t>(v));
        }
        out += static_cast<char>(s.unread ? 1 : 0);
        put_u32(out, static_cast<std::uint32_t>(s.text.size()));
        out += s.text;
    }
    return out;
}

std::optional<std::vector<Symbol>> deserialise(std::string_view in) {
    std::size_t at = 0;
    const auto u32 = [&](std::uint32_t& v) {
        if (in.size() - at < 4) return false;
        std::memcpy(&v, in.data() + at, 4);
        at += 4;
        return true;
    };
    std::uint32_t count = 0;
    if (!u32(count)) return std::nullopt;
    std::vector<Symbol> symbols;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t v[4], length = 0;
        for (auto& x : v) {
            if (!u32(x)) return std::nullopt;
        }
        if (at >= in.size()) return std::nullopt;
        const bool unread = in[at++] != 0;
        if (!u32(length) || in.size() - at < length) return std::nullopt;
        Symbol s{static_cast<std::int32_t>(v[0]),
                 static_cast<std::int32_t>(v[1]),
                 static_cast<std::int32_t>(v[2]),
                 static_cast<std::int32_t>(v[3]),
                 unread,
                 std::string(in.substr(at, length))};
        at += length;
        symbols.push_back(std::move(s));
    }
    if (at != in.size()) return std::nullopt;
    return symbols;
}

[[noreturn]] void child_main(int out, const QrSource& source, const QrOptions& options,
                             pid_t parent) {
    // Ends with the thread that waits for it, and holds none of the program's descriptors (an
    // open pipe of another check would otherwise not see its end while this runs).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(2);
    if (out > 3) ::close_range(3, static_cast<unsigned>(out) - 1, 0);
    ::close_range(static_cast<unsigned>(out) + 1, ~0u, 0);
    // Its processor time is what the budget bounds, so that a busy computer does not cut short
    // the search of an ordinary picture; the kernel ends it at the limit (in whole seconds).
    const auto seconds =
        static_cast<rlim_t>((std::chrono::ceil<std::chrono::seconds>(options.budget)).count());
    const rlimit cpu{std::max<rlim_t>(seconds, 1), std::max<rlim_t>(seconds, 1) + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::string answer;
    try {
        answer = serialise(search(source, options.pass_side));
    } catch (...) {
        ::_exit(1);  // the reader gave up on this picture: no codes to report
    }
    std::size_t written = 0;
    while (written < answer.size()) {
        const ssize_t n = ::write(out, answer.data() + written, answer.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(1);
        written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

// Runs the search in a child process; none when it fails or is still running at the deadline.
std::optional<std::vector<Symbol>> bounded_search(const QrSource& source,
                                                  const QrOptions& options) {
    // The processor-time limit ends a search that works too long; this ends one that waits or
    // shares a busy computer too long.
    const Clock::time_point deadline = Clock::now() + 2 * options.budget;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    core::UniqueFd drain(fds[0]), feed(fds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) child_main(feed.get(), source, options, parent);
    feed.reset();

    std::string answer;
    bool complete = false;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd fd{drain.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(drain.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            complete = true;
            break;
        }
        // A few hundred bytes a symbol at most; anything far beyond is no answer of the search.
        if (answer.size() + static_cast<std::size_t>(n) > (std::size_t{4} << 20)) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (!complete) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return deserialise(answer);
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        at += core::utf8_next(text.substr(at)).length;
    }
    return std::string(text.substr(0, at));
}

void append_qr_findings(const QrSource& source, std::vector<Finding>& findings,
                        const QrOptions& options) {
    if (source.width == 0 || source.height == 0 || (!source.full && !source.reduced)) return;
    const auto symbols = bounded_search(source, options);
    if (!symbols) return;
    const auto width = static_cast<float>(source.width);
    const auto height = static_cast<float>(source.height);
    for (const Symbol& s : *symbols) {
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

void append_qr_findings(const Picture& picture, std::vector<Finding>& findings,
                        const QrOptions& options) {
    QrSource source;
    source.width = picture.width;
    source.height = picture.height;
    source.full = &picture;
    append_qr_findings(source, findings, options);
}

}  // namespace lumarth::pictures
