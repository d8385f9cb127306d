#pragma once

#include <unistd.h>

#include <utility>

namespace lumarth::core {

// Owns one POSIX file descriptor and closes it on destruction. A close is not retried on EINTR:
// Linux releases the descriptor even then, and a retry could close one another thread just got.
// Whoever needs close()'s result (a delayed write error) takes the descriptor with release() and
// closes it itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives up ownership without closing; -1 when nothing was held.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace lumarth::core
