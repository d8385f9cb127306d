#include "bridge/framing.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>

namespace lumarth::bridge {
namespace {

constexpr std::size_t kHeaderBytes = 4;

// A payload's memory starts at this much (or its length, when smaller) and then doubles, each step
// only once the bytes before it have arrived.
constexpr std::size_t kFirstChunk = 16 * 1024;

// A released share at least this large hands its memory back to the system.
constexpr std::size_t kTrimAbove = 128 * 1024;

// Above this, a payload being read lives in pages mapped for it alone.
constexpr std::size_t kMapAbove = 128 * 1024;

// The size the payload buffer takes next: double what it has, never more than the announced length.
std::size_t next_size(std::size_t have, std::size_t length) {
    return std::min(length, std::max(kFirstChunk, have * 2));
}

// Reads until `size` bytes are in or the input ends; answers how many arrived, or the error.
std::expected<std::size_t, std::error_code> read_full(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
    }
    return done;
}

std::size_t whole_pages(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The room a payload is read into while its bytes arrive. Small payloads stay on the heap; a
// large one moves to pages of its own, grown in place by the kernel where it can, so that whatever
// an unfinished frame held goes back to the system the moment the room is dropped. Freed heap
// blocks of that size would stay with the allocator: the top of a thread's arena is never trimmed
// below its threshold, and that threshold rises with the first large block freed.
class PayloadRoom {
public:
    PayloadRoom() = default;
    PayloadRoom(const PayloadRoom&) = delete;
    PayloadRoom& operator=(const PayloadRoom&) = delete;
    ~PayloadRoom() {
        if (mapped_) ::munmap(mapped_, whole_pages(size_));
    }

    char* data() { return mapped_ ? mapped_ : heap_.data(); }
    std::size_t size() const { return mapped_ ? size_ : heap_.size(); }

    // Grows the room to `bytes`, keeping what it holds; false when the system gives no memory.
    bool grow_to(std::size_t bytes) {
        if (!mapped_ && bytes <= kMapAbove) {
            heap_.resize(bytes);
            return true;
        }
        if (!mapped_) {
            void* pages = ::mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pages == MAP_FAILED) return false;
            mapped_ = static_cast<char*>(pages);
            std::memcpy(mapped_, heap_.data(), heap_.size());
            std::string().swap(heap_);
        } else if (whole_pages(bytes) != whole_pages(size_)) {
            void* pages = ::mremap(mapped_, whole_pages(size_), whole_pages(bytes), MREMAP_MAYMOVE);
            if (pages == MAP_FAILED) return false;
            mapped_ = static_cast<char*>(pages);
        }
        size_ = bytes;
        return true;
    }

    // The first `length` bytes as the payload; the room is left empty.
    std::string take(std::size_t length) {
        if (!mapped_) {
            heap_.resize(length);
            return std::move(heap_);
        }
        std::string payload(mapped_, length);
        ::munmap(mapped_, whole_pages(size_));
        mapped_ = nullptr;
        size_ = 0;
        return payload;
    }

private:
    std::string heap_;
    char* mapped_ = nullptr;
    std::size_t size_ = 0;
};

std::expected<void, std::error_code> write_full(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
    }
    return {};
}

}  // namespace

FrameError frame_io_error(const std::error_code& error) {
    if (error == asio::error::eof) return FrameError::truncated();
    return FrameError::io(error);
}

std::string frame_header(std::uint32_t length) {
    std::string header(kHeaderBytes, '\0');
    for (std::size_t i = 0; i < kHeaderBytes; ++i) {
        header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return header;
}

std::uint32_t frame_length(const unsigned char header[4]) {
    return static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
           static_cast<std::uint32_t>(header[2]) << 16 |
           static_cast<std::uint32_t>(header[3]) << 24;
}

bool FrameBudget::take(std::size_t bytes) {
    std::size_t held = held_.load();
    do {
        if (bytes > limit_ || held > limit_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
}

void FrameBudget::give(std::size_t bytes) {
    held_.fetch_sub(bytes);
}

bool FrameHold::grow_to(std::size_t bytes) {
    if (bytes <= held_) return true;
    if (budget_ && !budget_->take(bytes - held_)) return false;
    held_ = bytes;
    return true;
}

void FrameHold::release() {
    if (held_ == 0) return;
    if (budget_) budget_->give(held_);
    // A large payload that was read whole was copied out of its own pages to the heap: hand what
    // the allocator can of it back too.
    if (held_ >= kTrimAbove) ::malloc_trim(0);
    held_ = 0;
}

runtime::Task<FrameRead> read_frame(BridgeSocket& socket, FrameHold* hold) {
    std::array<unsigned char, kHeaderBytes> header{};
    std::error_code ec;
    const std::size_t got = co_await asio::async_read(
        socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        if (ec == asio::error::eof) {
            if (got == 0) co_return std::optional<std::string>();
            co_return std::unexpected(FrameError::truncated());
        }
        co_return std::unexpected(frame_io_error(ec));
    }
    const std::uint32_t length = frame_length(header.data());
    if (length > kMaxFramePayload) co_return std::unexpected(FrameError::too_large(length));

    PayloadRoom payload;
    std::size_t done = 0;
    while (done < length) {
        if (done == payload.size()) {
            const std::size_t next = next_size(payload.size(), length);
            if ((hold && !hold->grow_to(next)) || !payload.grow_to(next)) {
                co_return std::unexpected(
                    FrameError::io(std::make_error_code(std::errc::no_buffer_space)));
            }
        }
        done += co_await socket.async_read_some(
            asio::buffer(payload.data() + done, payload.size() - done),
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(frame_io_error(ec));
    }
    co_return std::optional<std::string>(payload.take(length));
}

runtime::Task<FrameWrite> write_frame(BridgeSocket& socket, std::string_view payload) {
    if (payload.size() > kMaxFramePayload) {
        co_return std::unexpected(FrameError::too_large(payload.size()));
    }
    std::string frame = frame_header(static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(frame),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_io_error(ec));
    co_return FrameWrite();
}

FrameRead read_stdio_frame(int fd) {
    std::array<unsigned char, kHeaderBytes> header{};
    auto got = read_full(fd, reinterpret_cast<char*>(header.data()), header.size());
    if (!got) return std::unexpected(FrameError::io(got.error()));
    if (*got == 0) return std::optional<std::string>();
    if (*got < kHeaderBytes) return std::unexpected(FrameError::truncated());

    const std::uint32_t length = frame_length(header.data());
    if (length > kMaxFramePayload) return std::unexpected(FrameError::too_large(length));
    std::string payload;
    std::size_t done = 0;
    while (done < length) {
        payload.resize(next_size(payload.size(), length));
        got = read_full(fd, payload.data() + done, payload.size() - done);
        if (!got) return std::unexpected(FrameError::io(got.error()));
        done += *got;
        if (done < payload.size()) return std::unexpected(FrameError::truncated());
    }
    return std::optional<std::string>(std::move(payload));
}

FrameWrite write_stdio_frame(int fd, std::string_view payload) {
    if (payload.size() > kMaxFramePayload) {
        return std::unexpected(FrameError::too_large(payload.size()));
    }
    // Unbuffered: each write goes straight to the descriptor, so nothing waits to be flushed.
    const std::string header = frame_header(static_cast<std::uint32_t>(payload.size()));
    if (auto wrote = write_full(fd, header.data(), header.size()); !wrote) {
        return std::unexpected(FrameError::io(wrote.error()));
    }
    if (auto wrote = write_full(fd, payload.data(), payload.size()); !wrote) {
        return std::unexpected(FrameError::io(wrote.error()));
    }
    return {};
}

}  // namespace lumarth::bridge
