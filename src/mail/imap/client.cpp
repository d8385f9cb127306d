/*
 * Runs one IMAP connection: it numbers tags, writes command lines to the TLS stream and reads
 * responses through the reader until the command's own tagged answer. Every command goes through
 * run or a sign-in method, and each calls start_command on the reader before sending, so the
 * reader's per-command budget covers the whole exchange. Any failed write or read, unreadable
 * response or foreign tag closes the stream, which leaves the client unusable. Buffers that hold a
 * credential are reserved at their final size up front and cleansed, so no reallocation frees an
 * unwiped copy.
 */
#include "mail/imap/client.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>

namespace lumarth::mail::imap {
namespace {

// A string that is zeroed when it goes: command lines that carry a credential.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() {
        // Wipes the whole capacity, not just the size, because a cleared buffer keeps its old
        // bytes past its current length.
        if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    }
};

ClientError io_error(IoFailure failure) {
    return ClientError{ClientFailure::io, failure};
}

// Only an io failure carries the underlying IoFailure; the other two kinds drop it.
ClientError read_error(const ReadError& error) {
    switch (error.kind) {
        case ReadFailure::too_large:
            return ClientError{ClientFailure::too_large};
        case ReadFailure::malformed:
            return ClientError{ClientFailure::protocol};
        case ReadFailure::io:
            break;
    }
    return io_error(error.io);
}

// `out` must have room for the encoding and its NUL already (it is not grown here, so no
// unwiped copy is left behind).
void base64_into(std::string_view bytes, std::string& out) {
    const std::size_t start = out.size();
    // Base64 needs 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes:
    // 5 bytes give 4 * 2 + 1 = 9. The resize back to `written` (8 here) removes the NUL without
    // reallocating, because the caller reserved the room.
    out.resize(start + 4 * ((bytes.size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(start + static_cast<std::size_t>(written));
}

}  // namespace

std::optional<WireString> imap_wire_string(std::string_view text) {
    bool eight_bit = false;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        if (static_cast<unsigned char>(c) >= 0x80) eight_bit = true;
    }
    WireString out;
    // Text with 8-bit bytes is sent raw as a literal and is never quoted.
    if (eight_bit) {
        out.literal = true;
        out.text = text;
        return out;
    }
    // Room for every character escaped: the text may be a password, and growing the buffer
    // would free a copy of it unwiped.
    out.text.reserve(2 * text.size() + 2);
    // Worst case is every character escaped plus two quotes: `a"b` needs `"a\"b"`, which is 6
    // bytes within the 8 reserved.
    out.text.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.text.push_back('\\');
        out.text.push_back(c);
    }
    out.text.push_back('"');
    return out;
}

ImapClient::ImapClient(TlsStream stream, CommandObserver observer)
    : stream_(std::move(stream)), reader_(stream_), observer_(std::move(observer)) {}

ImapClient::ImapClient(ImapClient&& other) noexcept
    : stream_(std::move(other.stream_)),
      reader_(std::move(other.reader_)),
      raw_(std::move(other.raw_)),
      observer_(std::move(other.observer_)),
      counter_(other.counter_) {
    // reader_ was built over the other client's stream; rebinding points it at this one.
    reader_.rebind(stream_);
}

ImapClient& ImapClient::operator=(ImapClient&& other) noexcept {
    if (this == &other) return *this;
    stream_ = std::move(other.stream_);
    reader_ = std::move(other.reader_);
    raw_ = std::move(other.raw_);
    observer_ = std::move(other.observer_);
    counter_ = other.counter_;
    reader_.rebind(stream_);
    return *this;
}

ImapClient::~ImapClient() = default;

std::string ImapClient::next_tag() {
    char tag[16];
    // The counter is incremented before the modulo, so tags run "A0001", "A0002", and so on, up to
    // "A99999", then wrap to "A0000".
    std::snprintf(tag, sizeof tag, "A%04u", ++counter_ % 100000);
    return tag;
}

ClientResult<void> ImapClient::send(std::string_view bytes) {
    auto written = stream_.write_all(bytes);
    if (!written) {
        // After a failed write the server may hold part of a command, so the connection is
        // dropped.
        stream_.close();
        return std::unexpected(io_error(written.error()));
    }
    return {};
}

ClientResult<RawResponse*> ImapClient::read_raw(const ReaderLimits& limits) {
    auto read = reader_.read(raw_, limits);
    if (!read) {
        // After a failed or oversize read the stream is somewhere inside a response: nothing
        // after it can be trusted, so the connection ends here.
        stream_.close();
        return std::unexpected(read_error(read.error()));
    }
    return &raw_;
}

ClientResult<void> ImapClient::read_greeting(const ReaderLimits& limits) {
    // The greeting gets its own command budget. A BYE, a tagged line or any keyword other than OK
    // or PREAUTH counts as a protocol failure.
    reader_.start_command(limits.max_command);
    auto raw = read_raw(limits);
    if (!raw) return std::unexpected(raw.error());
    auto response = parse_response(**raw);
    if (!response || response->kind != Response::Kind::untagged ||
        (response->keyword != "OK" && response->keyword != "PREAUTH")) {
        stream_.close();
        return std::unexpected(ClientError{ClientFailure::protocol});
    }
    return {};
}

ClientResult<std::optional<Tagged>> ImapClient::read_until(std::string_view tag,
                                                           const UntaggedHandler& on_untagged,
                                                           const ReaderLimits& limits,
                                                           std::string* continuation,
                                                           const NumberSink* on_number) {
    while (true) {
        // With a sink, the reader first tries to stream an untagged SEARCH answer. True means it
        // consumed one and reading goes on; false leaves the next response to the normal path
        // below.
        if (on_number) {
            auto streamed = reader_.read_search(*on_number);
            if (!streamed) {
                stream_.close();
                return std::unexpected(read_error(streamed.error()));
            }
            if (*streamed) continue;
        }
        auto raw = read_raw(limits);
        if (!raw) return std::unexpected(raw.error());
        auto response = parse_response(**raw);
        if (!response) {
            stream_.close();
            return std::unexpected(ClientError{ClientFailure::protocol});
        }
        switch (response->kind) {
            case Response::Kind::tagged:
                // Each method waits for its own tagged answer before returning, so only one tag is
                // ever outstanding, and any other tag is a protocol error.
                if (response->tag != tag) {
                    stream_.close();
                    return std::unexpected(ClientError{ClientFailure::protocol});
                }
                return Tagged{response->keyword, std::string(response->text)};
            case Response::Kind::continuation:
                // A continuation returns to a step that waits for "+". When no step waits, it goes
                // to the handler like an untagged response.
                if (continuation) {
                    continuation->assign(response->text);
                    return std::nullopt;
                }
                [[fallthrough]];
            case Response::Kind::untagged:
                // raw_ is reused by the next read, so this pointer is valid only during the
                // callback.
                response->raw = &raw_;
                if (on_untagged) on_untagged(*response);
                break;
        }
    }
}

ClientResult<Tagged> ImapClient::command(std::string_view command,
                                         const UntaggedHandler& on_untagged,
                                         const ReaderLimits& limits) {
    return run(command, on_untagged, limits, nullptr);
}

ClientResult<Tagged> ImapClient::search(std::string_view command, const NumberSink& on_number,
                                        const ReaderLimits& limits) {
    return run(command, {}, limits, &on_number);
}

ClientResult<Tagged> ImapClient::run(std::string_view command, const UntaggedHandler& on_untagged,
                                     const ReaderLimits& limits, const NumberSink* on_number) {
    const std::string tag = next_tag();
    // The observer sees the command without its tag.
    if (observer_) observer_(command);
    std::string line;
    // The 3 extra bytes are the space after the tag and the closing CRLF.
    line.reserve(tag.size() + command.size() + 3);
    line.append(tag).append(" ").append(command).append("\r\n");
    reader_.start_command(limits.max_command);
    if (auto sent = send(line); !sent) return std::unexpected(sent.error());
    auto answer = read_until(tag, on_untagged, limits, nullptr, on_number);
    if (!answer) return std::unexpected(answer.error());
    // Without a continuation pointer, read_until never returns the empty optional, so the double
    // dereference holds.
    return std::move(**answer);
}

ClientResult<Tagged> ImapClient::login(std::string_view user, std::string_view password) {
    auto user_arg = imap_wire_string(user);
    auto password_arg = imap_wire_string(password);
    WipedText wiped_password;
    // The password moves into the wiped buffer before the argument check, so it is cleansed on the
    // early return too.
    if (password_arg) wiped_password.text = std::move(password_arg->text);
    if (!user_arg || !password_arg) return std::unexpected(ClientError{ClientFailure::argument});

    const std::string tag = next_tag();
    if (observer_) observer_("LOGIN");
    // Sign-in always uses the default limits.
    reader_.start_command(ReaderLimits{}.max_command);
    // Each literal is announced on the line so far; the server's "+" lets the rest follow. The
    // buffer is sized once for all of it: growing it would free a copy of the password unwiped.
    WipedText line;
    // The 64 spare bytes cover " LOGIN ", up to two "{n}\r\n" literal headers, the separating
    // space and the final CRLF. Clearing keeps the capacity, so later appends do not reallocate.
    line.text.reserve(tag.size() + user_arg->text.size() + wiped_password.text.size() + 64);
    line.text.append(tag).append(" LOGIN ");
    const auto append_argument =
        [&](const WireString& arg,
            const std::string& bytes) -> ClientResult<std::optional<Tagged>> {
        if (!arg.literal) {
            line.text.append(bytes);
            return std::nullopt;
        }
        // Example: with a 5-byte password holding an 8-bit byte, "A0003 LOGIN \"anna\" {5}\r\n" is
        // sent first. After the server's "+", the line restarts with the five raw bytes and later
        // gets "\r\n".
        line.text.append("{").append(std::to_string(bytes.size())).append("}\r\n");
        if (auto sent = send(line.text); !sent) return std::unexpected(sent.error());
        // The sent prefix may hold the user argument, so it is wiped before the line is reused for
        // the literal's bytes.
        OPENSSL_cleanse(line.text.data(), line.text.size());
        line.text.clear();
        std::string go_ahead;
        auto answer = read_until(tag, {}, {}, &go_ahead);
        if (!answer) return std::unexpected(answer.error());
        // A tagged answer instead of "+" means the server refused the literal; the rest of the
        // command is never sent.
        if (*answer) return answer;  // refused before the literal
        line.text.append(bytes);
        return std::nullopt;
    };
    auto first = append_argument(*user_arg, user_arg->text);
    if (!first) return std::unexpected(first.error());
    if (*first) return std::move(**first);
    line.text.append(" ");
    auto second = append_argument(*password_arg, wiped_password.text);
    if (!second) return std::unexpected(second.error());
    if (*second) return std::move(**second);
    line.text.append("\r\n");
    if (auto sent = send(line.text); !sent) return std::unexpected(sent.error());
    // This final read has no continuation pointer, so it only ends at the tagged answer.
    auto answer = read_until(tag, {}, {}, nullptr);
    if (!answer) return std::unexpected(answer.error());
    return std::move(**answer);
}

ClientResult<Tagged> ImapClient::authenticate_xoauth2(std::string_view initial_response) {
    const std::string tag = next_tag();
    if (observer_) observer_("AUTHENTICATE XOAUTH2");
    reader_.start_command(ReaderLimits{}.max_command);
    if (auto sent = send(tag + " AUTHENTICATE XOAUTH2\r\n"); !sent) {
        return std::unexpected(sent.error());
    }
    std::string challenge;
    auto ready = read_until(tag, {}, {}, &challenge);
    if (!ready) return std::unexpected(ready.error());
    // A tagged answer instead of "+" means the server rejected XOAUTH2 before any credential was
    // sent.
    if (*ready) return std::move(**ready);  // the mechanism was refused outright

    WipedText encoded;
    // The reserve is the 4 * ceil(n / 3) characters, base64_into's NUL and the CRLF. Ten bytes
    // need 16 + 3 = 19, so neither step reallocates.
    encoded.text.reserve(4 * ((initial_response.size() + 2) / 3) + 3);
    base64_into(initial_response, encoded.text);
    encoded.text.append("\r\n");
    if (auto sent = send(encoded.text); !sent) return std::unexpected(sent.error());

    // A failure comes as one more challenge carrying the error details; the exchange ends with
    // an empty answer, and then the tagged NO.
    auto answer = read_until(tag, {}, {}, &challenge);
    // Success ends here with the tagged OK. A "+" instead means an error challenge, whose content
    // is ignored.
    if (!answer) return std::unexpected(answer.error());
    if (*answer) return std::move(**answer);
    // The empty line finishes the failed exchange so the server sends its tagged answer.
    if (auto sent = send("\r\n"); !sent) return std::unexpected(sent.error());
    auto final_answer = read_until(tag, {}, {}, nullptr);
    if (!final_answer) return std::unexpected(final_answer.error());
    return std::move(**final_answer);
}

}  // namespace lumarth::mail::imap
