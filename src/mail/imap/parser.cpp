/*
 * Parses one IMAP response by walking a Cursor forward over the raw bytes. parse_response reads
 * the leading "+", "*" or tag, then the keyword (after an optional message number), and
 * dispatches: status text is split into code and argument, FETCH becomes a Value tree, SEARCH
 * becomes numbers, and anything else keeps its rest as text. Values are views into
 * RawResponse::bytes unless unescaping made a Value own a copy. take_bytes and take_string later
 * hand the raw buffer over, which voids every such view.
 */
#include "mail/imap/parser.h"

#include <array>
#include <cctype>
#include <limits>
#include <utility>

namespace lumarth::mail::imap {
namespace {

// Values nest this deep at most; a deeper response is not one the program reads (and the tree is
// destroyed recursively).
constexpr int kMaxDepth = 32;

// The sizes are compared first, so "NIL" against "NILS" fails before any byte is read; then each
// byte is compared after toupper.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// At most 10 digits keeps the value below 10^10, so the 64-bit sum cannot overflow; the last check
// rejects 4294967296 through 9999999999. "4294967295" passes, while "", "+1" and "007x" are none.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Brackets are allowed here; atom() gives them their meaning.
bool is_atom_char(unsigned char c) {
    return c > 0x20 && c != 0x7f && c != '(' && c != ')' && c != '{' && c != '"';
}

// pos_ only moves forward. next_literal_ is the index of the reader's literal that the next "{"
// must match, so literals are consumed in the order they appear in the bytes.
class Cursor {
public:
    explicit Cursor(const RawResponse& raw) : raw_(raw), bytes_(raw.bytes) {}

    bool at_end() const { return pos_ >= bytes_.size(); }
    char peek() const { return at_end() ? '\0' : bytes_[pos_]; }
    std::size_t pos() const { return pos_; }
    std::string_view rest() const { return at_end() ? std::string_view() : bytes_.substr(pos_); }

    bool skip(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // An atom; a "[" inside it opens a section that runs to its matching "]", spaces and
    // parentheses included ("BODY[HEADER.FIELDS (FROM TO)]").
    std::string_view atom() {
        const std::size_t start = pos_;
        int brackets = 0;
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(bytes_[pos_]);
            if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                // A "]" with no open "[" is left unread for the caller.
                if (brackets == 0) break;
                --brackets;
            } else if (brackets == 0 && !is_atom_char(c)) {
                break;
            } else if (brackets > 0 && (c < 0x20 || c == 0x7f)) {
                break;
            }
            ++pos_;
        }
        return bytes_.substr(start, pos_ - start);
    }

    // depth counts list nesting, so a response nested more than kMaxDepth lists deep fails as a
    // whole instead of recursing further. In "(UID 5 FLAGS (\Seen))", the outer list sits at depth
    // 0 and the flags list at depth 1.
    std::optional<Value> value(int depth) {
        if (depth > kMaxDepth || at_end()) return std::nullopt;
        Value v;
        const char c = peek();
        if (c == '(') {
            ++pos_;
            v.kind = Value::Kind::list;
            while (true) {
                // Any run of spaces is skipped, also before ")", so "( UID 5 )" parses like "(UID
                // 5)".
                while (skip(' ')) {
                }
                if (skip(')')) return v;
                if (at_end()) return std::nullopt;
                auto item = value(depth + 1);
                if (!item) return std::nullopt;
                v.items.push_back(std::move(*item));
            }
        }
        if (c == '"') return quoted();
        if (c == '{') return literal();
        const std::string_view text = atom();
        // An empty atom means the byte at the cursor starts no value (a stray "]" or ")", for
        // instance). Failing here keeps the list loop from spinning without moving.
        if (text.empty()) return std::nullopt;
        if (equals_ascii_ci(text, "NIL")) {
            v.kind = Value::Kind::nil;
            return v;
        }
        v.kind = Value::Kind::atom;
        v.text = text;
        return v;
    }

private:
    std::optional<Value> quoted() {
        ++pos_;  // the opening quote
        const std::size_t start = pos_;
        bool escaped = false;
        while (!at_end() && bytes_[pos_] != '"') {
            // A backslash makes the next byte part of the string, so \" does not end it; a
            // backslash as the very last byte fails the parse.
            if (bytes_[pos_] == '\\') {
                escaped = true;
                ++pos_;
                if (at_end()) return std::nullopt;
            }
            ++pos_;
        }
        if (at_end()) return std::nullopt;
        const std::string_view inner = bytes_.substr(start, pos_ - start);
        ++pos_;  // the closing quote
        Value v;
        v.kind = Value::Kind::string;
        // Without escapes the string stays a view into the response; only escaped strings are
        // copied.
        if (!escaped) {
            v.text = inner;
            return v;
        }
        std::string plain;
        plain.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // Each backslash is dropped and the byte after it kept: the inner bytes a\"b become
            // a"b, and a\\b becomes a\b.
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            plain.push_back(inner[i]);
        }
        v.own(std::move(plain));
        return v;
    }

    std::optional<Value> literal() {
        // The digits between the braces are not read. The size comes from the reader's record,
        // whose data must start at the byte right after "}"; otherwise the response is rejected.
        const std::size_t close = bytes_.find('}', pos_);
        if (close == std::string_view::npos || next_literal_ >= raw_.literals.size()) {
            return std::nullopt;
        }
        const RawResponse::Literal& lit = raw_.literals[next_literal_];
        if (lit.offset != close + 1) return std::nullopt;
        ++next_literal_;
        // The cursor jumps over the literal's bytes as the reader recorded them, so a literal
        // holding ")" or "\"" is never scanned as grammar.
        pos_ = lit.offset + lit.size;
        Value v;
        v.kind = Value::Kind::string;
        v.text = bytes_.substr(lit.offset, lit.size);
        v.cut = lit.cut();
        return v;
    }

    const RawResponse& raw_;
    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t next_literal_ = 0;
};

bool is_status_word(std::string_view keyword) {
    return keyword == "OK" || keyword == "NO" || keyword == "BAD" || keyword == "BYE" ||
           keyword == "PREAUTH";
}

// The text after a status word, with its "[CODE argument]" taken apart.
void read_status_text(Cursor& cursor, Response& out) {
    cursor.skip(' ');
    out.text = cursor.rest();
    // "[UIDVALIDITY 7] ok" gives code "UIDVALIDITY" and argument "7". "[ALERT] x" gives code
    // "ALERT" and no argument, since substr with npos takes the whole inside. Text without a "]"
    // gets no code at all.
    if (out.text.empty() || out.text.front() != '[') return;
    const std::size_t close = out.text.find(']');
    if (close == std::string_view::npos) return;
    std::string_view inside = out.text.substr(1, close - 1);
    const std::size_t space = inside.find(' ');
    out.code = upper(inside.substr(0, space));
    if (space != std::string_view::npos) out.code_argument = inside.substr(space + 1);
}

}  // namespace

// text is re-pointed rather than copied: when owning, the other's view points into other.owned_,
// which this object must not share.
Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    kind = other.kind;
    items = other.items;
    cut = other.cut;
    owned_ = other.owned_;
    owns_ = other.owns_;
    text = owns_ ? std::string_view(owned_) : other.text;
    return *this;
}

// The view is rebuilt after owned_ is moved, because a short string's bytes move with the string
// object and the old view would point into other.
Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    kind = other.kind;
    items = std::move(other.items);
    cut = other.cut;
    owned_ = std::move(other.owned_);
    owns_ = other.owns_;
    text = owns_ ? std::string_view(owned_) : other.text;
    return *this;
}

void Value::own(std::string bytes) {
    kind = Kind::string;
    owned_ = std::move(bytes);
    owns_ = true;
    text = owned_;
}

bool Value::is_atom(std::string_view name) const {
    return kind == Kind::atom && equals_ascii_ci(text, name);
}

// Only atoms count, so a quoted "5" is none.
std::optional<std::uint32_t> Value::number() const {
    if (kind != Kind::atom) return std::nullopt;
    return parse_u32(text);
}

bool Response::is_status() const {
    return is_status_word(keyword);
}

std::optional<Response> parse_response(const RawResponse& raw) {
    Cursor cursor(raw);
    Response out;
    // A continuation's whole remainder, after an optional space, is its text.
    if (cursor.skip('+')) {
        out.kind = Response::Kind::continuation;
        cursor.skip(' ');
        out.text = cursor.rest();
        return out;
    }
    if (cursor.skip('*')) {
        out.kind = Response::Kind::untagged;
        if (!cursor.skip(' ')) return std::nullopt;
        std::string_view first = cursor.atom();
        // A leading atom that parses as a number is the message number: "* 3 EXISTS" gives number
        // 3 and keyword "EXISTS", while "* OK ..." has no number.
        if (auto n = parse_u32(first)) {
            out.number = n;
            if (!cursor.skip(' ')) return std::nullopt;
            first = cursor.atom();
        }
        if (first.empty()) return std::nullopt;
        out.keyword = upper(first);
    } else {
        out.kind = Response::Kind::tagged;
        out.tag = cursor.atom();
        if (out.tag.empty() || !cursor.skip(' ')) return std::nullopt;
        out.keyword = upper(cursor.atom());
        // A tagged response must be OK, NO or BAD; PREAUTH and BYE are accepted only untagged.
        if (!out.is_status() || out.keyword == "PREAUTH" || out.keyword == "BYE") {
            return std::nullopt;
        }
    }

    if (out.is_status()) {
        read_status_text(cursor, out);
        return out;
    }
    if (out.keyword == "FETCH") {
        // FETCH needs its message number and a parenthesized list; a bare atom after it is
        // rejected.
        if (!out.number || !cursor.skip(' ')) return std::nullopt;
        auto items = cursor.value(0);
        if (!items || items->kind != Value::Kind::list) return std::nullopt;
        out.fetch = std::move(*items);
        return out;
    }
    if (out.keyword == "SEARCH") {
        while (cursor.skip(' ')) {
            const std::string_view word = cursor.atom();
            // An empty word leaves the cursor in place, so the next skip(' ') ends the loop unless
            // another space follows. "* SEARCH 1 (MODSEQ 5)" yields [1] and stops at "(".
            if (word.empty()) continue;
            auto n = parse_u32(word);
            if (!n) {
                // "(MODSEQ n)" and the like carry nothing the program asks for.
                if (cursor.peek() == '(') break;
                // Any other word that is not a number rejects the whole response.
                return std::nullopt;
            }
            out.numbers.push_back(*n);
        }
        return out;
    }
    // Other data (CAPABILITY, FLAGS, EXISTS, RECENT, EXPUNGE, LIST, ...) is read by whoever needs
    // it from the keyword and number; the rest of the line is not parsed.
    out.text = cursor.rest();
    return out;
}

std::optional<std::uint32_t> parse_imap_number(std::string_view text) {
    return parse_u32(text);
}

TakenBytes take_bytes(const Response& response, const Value& value) {
    RawResponse* raw = response.raw;
    const std::string_view text = value.text;
    // Only text whose bytes lie inside raw->bytes can take over the buffer. Owned (unescaped)
    // strings, empty text, or a missing raw are copied, with offset 0.
    if (!raw || text.empty() || text.data() < raw->bytes.data() ||
        text.data() + text.size() > raw->bytes.data() + raw->bytes.size()) {
        return TakenBytes{std::string(text), 0, text.size()};
    }
    const auto offset = static_cast<std::size_t>(text.data() - raw->bytes.data());
    TakenBytes out{std::exchange(raw->bytes, std::string()), offset, text.size()};
    // The literal offsets describe bytes that are now gone, so they are dropped with them.
    raw->literals.clear();
    return out;
}

std::string take_string(const Response& response, const Value& value) {
    TakenBytes taken = take_bytes(response, value);
    // The bytes are moved to the buffer's front within the same allocation: offset 10 and size 5
    // leave exactly those 5 bytes.
    taken.buffer.erase(0, taken.offset);
    taken.buffer.resize(taken.size);
    return std::move(taken.buffer);
}

const Value* fetch_item(const Response& fetch, std::string_view name) {
    const auto& items = fetch.fetch.items;
    // Items alternate name and value; i + 1 < size skips a trailing name without a value, and the
    // first match wins. In "(UID 5 FLAGS ())", a lookup of "uid" returns the value 5.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].is_atom(name)) return &items[i + 1];
    }
    return nullptr;
}

std::string imap_search_date(int year, unsigned month, unsigned day) {
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The day is not zero-padded: (2024, 2, 1) gives "1-Feb-2024". The modulo keeps the table
    // index in range for any month value.
    return std::to_string(day) + "-" + kMonths[(month - 1) % 12] + "-" + std::to_string(year);
}

}  // namespace lumarth::mail::imap
