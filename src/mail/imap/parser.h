#pragma once

// Turns one raw IMAP response into its parts: the kind (tagged, untagged, continuation), the
// status or data keyword, the response code and text, and for data (FETCH, SEARCH) a small tree
// of values. Everything points into the RawResponse, which must outlive the result.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/reader.h"

namespace lumarth::mail::imap {

// One value of the response grammar.
struct Value {
    enum class Kind { atom, string, nil, list };
    Kind kind = Kind::atom;
    // An atom's text (a section such as "BODY[HEADER.FIELDS (FROM)]" included), or a string's
    // bytes (quoted strings unescaped, literals as sent).
    std::string_view text;
    std::vector<Value> items;  // a list's members
    // A literal longer than the reader keeps: `text` holds only its first part (or nothing).
    bool cut = false;

    Value() = default;
    Value(const Value& other) { *this = other; }
    Value& operator=(const Value& other);
    Value(Value&& other) noexcept { *this = std::move(other); }
    Value& operator=(Value&& other) noexcept;

    // Makes this a string whose unescaped bytes it owns.
    void own(std::string bytes);

    bool is_atom(std::string_view name) const;  // ASCII case-insensitive
    std::optional<std::uint32_t> number() const;

private:
    std::string owned_;  // the bytes of `text` when they are not in the response
    bool owns_ = false;
};

struct Response {
    enum class Kind { tagged, untagged, continuation };
    Kind kind = Kind::untagged;
    std::string_view tag;  // tagged only
    // Upper-cased: "OK", "NO", "BAD", "BYE", "PREAUTH" for status responses; "FETCH", "SEARCH",
    // "EXISTS", "CAPABILITY", ... for data.
    std::string keyword;
    std::optional<std::uint32_t> number;  // "* 12 FETCH": 12
    // Status responses: the whole text after the status word, its "[CODE ...]" included; the
    // code's atom upper-cased ("UIDVALIDITY") and the rest of the code ("7").
    std::string_view text;
    std::string code;
    std::string_view code_argument;
    // FETCH: the list of items that follows the keyword.
    Value fetch;
    // SEARCH: the numbers found, in the server's order.
    std::vector<std::uint32_t> numbers;
    // The raw response while the client hands this one to a handler, so that the handler can
    // take a string's bytes out of it (take_string); none otherwise.
    RawResponse* raw = nullptr;

    bool is_status() const;
};

// Nothing when the bytes do not make a response the program can read.
std::optional<Response> parse_response(const RawResponse& raw);

// The value of a FETCH item by name ("UID", "RFC822.HEADER", "BODY[]", ...), or none.
const Value* fetch_item(const Response& fetch, std::string_view name);

// A string value's bytes as a string of their own. When they lie in the raw response (a literal,
// a quoted string without escapes), its buffer is handed over, the bytes moved to its front,
// instead of copied: a message body is never held twice. Every view into the response is void
// afterwards, so this is the last thing a handler reads of it.
std::string take_string(const Response& response, const Value& value);

// The same without moving the bytes: the buffer handed over holds them at `offset`.
struct TakenBytes {
    std::string buffer;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::string_view view() const { return std::string_view(buffer).substr(offset, size); }
};
TakenBytes take_bytes(const Response& response, const Value& value);

// An unsigned 32-bit decimal number (1 to 10 digits, nothing else), or none.
std::optional<std::uint32_t> parse_imap_number(std::string_view text);

// IMAP's date text for SEARCH SINCE: "1-Feb-2024".
std::string imap_search_date(int year, unsigned month, unsigned day);

}  // namespace lumarth::mail::imap
