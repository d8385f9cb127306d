#pragma once

// The command side of an IMAP connection: tags, sending a command, reading its responses up to
// the tagged one, literals for arguments that cannot be quoted, and the continuation dance of
// AUTHENTICATE. Untagged responses go to the caller as they arrive, so a FETCH of many messages
// is processed one message at a time and never held whole.
//
// Nothing here logs: protocol lines carry addresses, subjects and credentials.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mail/imap/parser.h"
#include "mail/imap/reader.h"
#include "mail/imap/stream.h"

namespace lumarth::mail::imap {

// The tagged answer to a command.
struct Tagged {
    std::string status;  // "OK", "NO" or "BAD"
    std::string text;    // the whole text after the status word, "[CODE ...]" included

    bool ok() const { return status == "OK"; }
};

enum class ClientFailure {
    io,         // the connection failed, timed out, was cancelled or closed (see `io`)
    too_large,  // a response past the reader's limits, or more than the command's budget; the
                // connection is dropped
    protocol,   // a response the client cannot read; the connection is dropped
    argument,   // an argument that cannot be sent as an IMAP string; nothing was sent
};

struct ClientError {
    ClientFailure kind = ClientFailure::protocol;
    IoFailure io = IoFailure::failed;
};

template <typename T>
using ClientResult = std::expected<T, ClientError>;

// Sees every command line the client sends, for tests. Credentials never reach it: sign-in
// commands are reported as their verb only ("LOGIN", "AUTHENTICATE XOAUTH2").
using CommandObserver = std::function<void(std::string_view command)>;

// Called with each untagged response (and each continuation that no step of the client waits
// for) while a command runs.
using UntaggedHandler = std::function<void(const Response&)>;

// How an argument goes on the wire: a quoted string when it is 7-bit, a synchronising literal
// otherwise. None for text with CR, LF or NUL, which no IMAP string can carry.
struct WireString {
    bool literal = false;
    std::string text;  // the quoted form, or the literal's raw bytes
};
std::optional<WireString> imap_wire_string(std::string_view text);

class ImapClient {
public:
    ImapClient(TlsStream stream, CommandObserver observer = {});
    ImapClient(ImapClient&&) noexcept;
    ImapClient& operator=(ImapClient&&) noexcept;
    ~ImapClient();

    // The server's first line: OK or PREAUTH succeed; BYE, anything else or nothing fails.
    ClientResult<void> read_greeting(const ReaderLimits& limits = {});

    // Sends "<tag> <command>" and reads up to its tagged answer, all of it within the limits'
    // budget for one command.
    ClientResult<Tagged> command(std::string_view command, const UntaggedHandler& on_untagged = {},
                                 const ReaderLimits& limits = {});

    // The same for a command answered by SEARCH: the numbers of every untagged SEARCH answer go
    // to `on_number` one at a time as they are read, so an answer of any length is never held.
    ClientResult<Tagged> search(std::string_view command, const NumberSink& on_number,
                                const ReaderLimits& limits);

    // LOGIN with both arguments as IMAP strings. Fails with `argument`, sending nothing, when
    // either holds CR, LF or NUL. The command text is zeroed once written.
    ClientResult<Tagged> login(std::string_view user, std::string_view password);

    // AUTHENTICATE XOAUTH2: waits for the server's "+", sends the Base64 of `initial_response`;
    // on an error challenge (a second "+") answers with an empty line and reads the tagged NO.
    ClientResult<Tagged> authenticate_xoauth2(std::string_view initial_response);

    TlsStream& stream() { return stream_; }
    void close() { stream_.close(); }

private:
    std::string next_tag();
    ClientResult<void> send(std::string_view bytes);
    ClientResult<RawResponse*> read_raw(const ReaderLimits& limits);
    ClientResult<Tagged> run(std::string_view command, const UntaggedHandler& on_untagged,
                             const ReaderLimits& limits, const NumberSink* on_number);
    // Reads until the tagged answer of `tag`; stops early at a continuation when `continuation`
    // is given, and reports it there. SEARCH answers go to `on_number` when it is given.
    ClientResult<std::optional<Tagged>> read_until(std::string_view tag,
                                                   const UntaggedHandler& on_untagged,
                                                   const ReaderLimits& limits,
                                                   std::string* continuation,
                                                   const NumberSink* on_number = nullptr);

    TlsStream stream_;
    ResponseReader reader_;
    RawResponse raw_;
    CommandObserver observer_;
    std::uint32_t counter_ = 0;
};

}  // namespace lumarth::mail::imap
