/*
 * Runs each MX query on a fresh c-ares channel, driven by a poll loop on the calling thread until
 * the answer arrives or the deadline passes. The callback fills an Outcome on the caller's stack
 * and marks it done, and the loop watches that flag. A query still pending at the deadline is
 * cancelled, so its callback runs before query_mx returns. mx_hosts_in_order turns the records
 * into the ordered, normalised host list.
 */
#include "mail/detect/mx.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "mail/detect/domain.h"

namespace lumarth::mail::detect {
namespace {

// DNS class IN and record type MX.
constexpr int kClassIn = 1;
constexpr int kTypeMx = 15;

bool library_ready() {
    // Initialised once per process; a failed init is remembered, and every query then returns no
    // records.
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

struct ChannelCloser {
    void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelCloser>;

struct Outcome {
    bool done = false;
    std::vector<MxRecord> records;
};

extern "C" void on_mx_answer(void* arg, int status, int, unsigned char* answer, int length) {
    auto& outcome = *static_cast<Outcome*>(arg);
    // Set first, even for errors and cancellation, so the poll loop stops on every outcome.
    outcome.done = true;
    if (status != ARES_SUCCESS || answer == nullptr) return;
    ares_mx_reply* replies = nullptr;
    if (ares_parse_mx_reply(answer, length, &replies) != ARES_SUCCESS) return;
    try {
        for (const ares_mx_reply* r = replies; r != nullptr; r = r->next) {
            outcome.records.push_back(MxRecord{r->priority, r->host ? r->host : ""});
        }
    } catch (...) {
        // An allocation failure partway through leaves no records rather than a partial answer.
        outcome.records.clear();
    }
    ares_free_data(replies);
}

Channel open_channel(const CaresResolverOptions& options) {
    if (!library_ready()) return nullptr;
    ares_channel raw = nullptr;
    ares_options settings{};
    // A zero option mask keeps the c-ares defaults, taken from the system resolver configuration.
    if (ares_init_options(&raw, &settings, 0) != ARES_SUCCESS) return nullptr;
    Channel channel(raw);
    if (!options.servers.empty()) {
        std::string list;
        for (const std::string& server : options.servers) {
            if (!list.empty()) list += ',';
            list += server;
        }
        if (ares_set_servers_ports_csv(channel.get(), list.c_str()) != ARES_SUCCESS) return nullptr;
    }
    return channel;
}

int poll_timeout_ms(ares_channel channel, std::chrono::steady_clock::duration left) {
    const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval most{static_cast<time_t>(left_us / 1'000'000),
                 static_cast<suseconds_t>(left_us % 1'000'000)};
    timeval next{};
    const timeval* wait = ares_timeout(channel, &most, &next);
    // ares_timeout gives the sooner of the remaining time and the next c-ares retry. Microseconds
    // are rounded up so poll never wakes early: 1,500 µs waits 2 ms.
    return static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
}

// Runs the channel until the query has answered or the deadline passes; then cancels it.
void drive(ares_channel channel, const Outcome& outcome,
           std::chrono::steady_clock::time_point deadline) {
    while (!outcome.done) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
        const int bits = ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);
        std::array<pollfd, ARES_GETSOCK_MAXNUM> fds{};
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            // Only sockets c-ares currently uses are polled; with none, poll just sleeps until the
            // time-out.
            if (events != 0) fds[count++] = pollfd{sockets[i], events, 0};
        }
        const int ready = ::poll(fds.data(), count, poll_timeout_ms(channel, deadline - now));
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Any other poll error ends the loop, and the query is then cancelled below.
            break;
        }
        if (ready == 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
            continue;
        }
        for (nfds_t i = 0; i < count && !outcome.done; ++i) {
            const short got = fds[i].revents;
            // Errors and hang-ups are passed as readable, so c-ares reads the socket and notices
            // the failure.
            const ares_socket_t read =
                got & (POLLIN | POLLERR | POLLHUP) ? fds[i].fd : ARES_SOCKET_BAD;
            const ares_socket_t write = got & POLLOUT ? fds[i].fd : ARES_SOCKET_BAD;
            if (read != ARES_SOCKET_BAD || write != ARES_SOCKET_BAD) {
                ares_process_fd(channel, read, write);
            }
        }
    }
    // Ends whatever is still pending; its callback runs now with ARES_ECANCELLED.
    if (!outcome.done) ares_cancel(channel);
}

}  // namespace

CaresMxResolver::CaresMxResolver(CaresResolverOptions options) : options_(std::move(options)) {}

std::vector<MxRecord> CaresMxResolver::query_mx(const std::string& name,
                                                std::chrono::milliseconds limit) {
    // The deadline is fixed before the channel is opened, so set-up time counts against the limit
    // too.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Channel channel = open_channel(options_);
    if (!channel) return {};
    Outcome outcome;
    ares_query(channel.get(), name.c_str(), kClassIn, kTypeMx, &on_mx_answer, &outcome);
    drive(channel.get(), outcome, deadline);
    // Not done means no callback ran, not even the cancellation's, so there are no records to
    // return.
    if (!outcome.done) return {};
    return std::move(outcome.records);
}

std::vector<std::string> mx_hosts_in_order(std::vector<MxRecord> records) {
    // Example: (20, "B.example."), (10, "a.example."), (20, "c.example") give "a.example",
    // "b.example", "c.example".
    std::stable_sort(records.begin(), records.end(), [](const MxRecord& a, const MxRecord& b) {
        return a.preference < b.preference;
    });
    std::vector<std::string> hosts;
    hosts.reserve(records.size());
    for (const MxRecord& record : records) {
        hosts.push_back(ascii_lower(without_trailing_dots(record.exchange)));
    }
    return hosts;
}

}  // namespace lumarth::mail::detect
