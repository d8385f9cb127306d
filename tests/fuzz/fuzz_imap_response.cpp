// The IMAP client's reader of server responses: lines and the literals they announce ("{n}" then
// n bytes), read under the limits a command sets, and the parser of each response. The input's
// first byte chooses the limits and how the server's bytes are cut; the rest is what the server
// sends.
//
// Checked on every input:
// - the bytes read in pieces of any sizes give the same responses, and the same failure at the
//   end, as the bytes read in the largest pieces the reader asks for;
// - every response read keeps to its limits: its text, each literal and all its literals
//   together; a literal is whole unless the limits say to cut or skip it, and lies where the
//   response says;
// - memory follows the limits and the bytes that came, never a size the server announced: no
//   single allocation is larger than the limits and the reader's own chunks allow;
// - a parsed response's views lie in the response, and a string taken out of it is the string
//   that was parsed.
// AddressSanitizer and libFuzzer's limits catch the rest: no crash, no leak, no runaway memory.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/parser.h"
#include "mail/imap/reader.h"

namespace {

namespace imap = lumarth::mail::imap;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool measuring = false;
std::size_t largest = 0;

void on_malloc(const volatile void*, std::size_t size) {
    if (measuring) largest = std::max(largest, size);
}
void on_free(const volatile void*) {}

struct Reading {
    std::vector<imap::RawResponse> responses;
    imap::ReadError end;
};

bool same(const imap::RawResponse& a, const imap::RawResponse& b) {
    if (a.bytes != b.bytes || a.literals.size() != b.literals.size()) return false;
    for (std::size_t i = 0; i < a.literals.size(); ++i) {
        if (a.literals[i].offset != b.literals[i].offset ||
            a.literals[i].size != b.literals[i].size ||
            a.literals[i].announced != b.literals[i].announced) {
            return false;
        }
    }
    return true;
}

Reading read_all(std::string_view bytes, std::vector<std::size_t> pieces,
                 const imap::ReaderLimits& limits) {
    imap::TlsStream stream(bytes, std::move(pieces));
    imap::ResponseReader reader(stream);
    reader.start_command(limits.max_command);
    Reading out;
    for (;;) {
        imap::RawResponse response;
        largest = 0;
        measuring = true;
        auto read = reader.read(response, limits);
        measuring = false;
        // The reader's buffer grows by 64 KiB chunks while a line is incomplete, a response's
        // bytes hold its text and its kept literals, a literal is read 256 KiB at a time: twice
        // that (for a string's doubling) is the most any allocation may take.
        check(largest <= 2 * (limits.max_text + limits.max_literals + 512 * 1024));
        if (!read) {
            out.end = read.error();
            return out;
        }
        out.responses.push_back(std::move(response));
    }
}

void check_limits(const imap::RawResponse& response, const imap::ReaderLimits& limits) {
    std::size_t kept = 0;
    std::size_t last_end = 0;
    for (const auto& literal : response.literals) {
        check(literal.offset >= last_end && literal.offset <= response.bytes.size() &&
              literal.size <= response.bytes.size() - literal.offset);
        check(literal.size <= literal.announced);
        if (literal.announced <= limits.max_literal) {
            check(literal.size == literal.announced);
        } else {
            check(limits.long_literal != imap::LongLiteral::refuse);
            check(literal.size ==
                  (limits.long_literal == imap::LongLiteral::cut ? limits.max_literal : 0));
        }
        // The line before it ends with the announcement.
        const std::string_view before = std::string_view(response.bytes).substr(0, literal.offset);
        check(before.ends_with("}"));
        kept += literal.size;
        last_end = literal.offset + literal.size;
    }
    check(kept <= limits.max_literals);
    check(response.bytes.size() - kept <= limits.max_text);
}

bool within(std::string_view view, const std::string& bytes) {
    if (view.empty()) return true;
    return view.data() >= bytes.data() && view.data() + view.size() <= bytes.data() + bytes.size();
}

// The first string value in a tree, depth first.
const imap::Value* first_string(const imap::Value& value) {
    if (value.kind == imap::Value::Kind::string) return &value;
    for (const imap::Value& item : value.items) {
        if (const imap::Value* found = first_string(item)) return found;
    }
    return nullptr;
}

void check_parse(imap::RawResponse response) {
    auto parsed = imap::parse_response(response);
    if (!parsed) return;
    check(within(parsed->tag, response.bytes));
    check(within(parsed->text, response.bytes));
    check(within(parsed->code_argument, response.bytes));
    if (const imap::Value* string = first_string(parsed->fetch)) {
        const std::string text(string->text);
        const bool cut = string->cut;
        parsed->raw = &response;
        check(imap::take_string(*parsed, *string) == text);
        if (cut) {
            bool any_cut = false;
            for (const auto& literal : response.literals) any_cut |= literal.cut();
            check(any_cut);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    imap::ReaderLimits limits;
    if (choice & 1) {
        // Small limits, so that the input reaches them.
        limits.max_text = 64 + (choice >> 4) * 16;
        limits.max_literal = 32 + (choice >> 5) * 8;
        limits.max_literals = 48 + (choice >> 3) * 8;
    }
    limits.long_literal = static_cast<imap::LongLiteral>((choice >> 1) % 3);

    const Reading whole = read_all(bytes, {}, limits);
    std::vector<std::size_t> pieces;
    std::uint32_t state = choice * 2654435761u + 7;
    for (std::size_t i = 0; i < 24; ++i) {
        state = state * 1103515245u + 12345u;
        pieces.push_back(1 + (state >> 8) % ((choice & 8) ? 7 : 90));
    }
    const Reading cut = read_all(bytes, pieces, limits);

    check(whole.responses.size() == cut.responses.size());
    for (std::size_t i = 0; i < whole.responses.size(); ++i) {
        check(same(whole.responses[i], cut.responses[i]));
    }
    check(whole.end.kind == cut.end.kind && whole.end.io == cut.end.io);

    for (const imap::RawResponse& response : whole.responses) {
        check_limits(response, limits);
        check_parse(response);
    }
    return 0;
}
