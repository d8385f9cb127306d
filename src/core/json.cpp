#include "core/json.h"

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumarth::core {
namespace {

// ---- the reader --------------------------------------------------------------------------
//
// One pass over the text, without recursion: the grammar of RFC 8259, strings of well-formed UTF-8
// (no overlong forms, no encoded surrogates, nothing past U+10FFFF), escapes whose surrogates come
// in pairs, a UTF-8 byte order mark skipped at the very start, and nothing but blanks after the
// value. A number that does not fit a double (1e400) is refused. The reader counts values and
// depth against the caller's limits; what happens with each value is the handler's.
//
// Handler:
//   bool null(), boolean(bool), number(std::string_view token, const Number&)
//   bool string(std::string_view raw, bool escaped), key(std::string_view raw, bool escaped)
//   bool start_object(), end_object(), start_array(), end_array()
// `raw` is the text between the quotes; `escaped` says whether it holds a backslash.

// A number token as the reader judged it.
struct Number {
    enum Kind { unsigned_integer, negative_integer, floating } kind = floating;
    std::uint64_t unsigned_value = 0;
    std::int64_t integer_value = 0;
    double float_value = 0;  // floating: only when `converted`
    bool converted = false;
    bool negative_zero_integer = false;  // the token "-0"
};

// Byte classes inside a string: 0 plain, 1 the end or an escape, 2 refused (a control character),
// 3 the lead of a multi-byte sequence (checked on its own).
constexpr auto kStringClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 2;
    table['"'] = 1;
    table['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = 3;
    return table;
}();

locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at `p` (which has at least 4 bytes); -1 when they are not.
int hex4(const char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(p[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The text between the quotes of a string the reader accepted, with its escapes decoded.
std::string decode_string(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t slash = raw.find('\\', i);
        if (slash == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, slash - i));
        const char e = raw[slash + 1];
        i = slash + 2;
        switch (e) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t cp = static_cast<std::uint32_t>(hex4(raw.data() + i));
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const auto low = static_cast<std::uint32_t>(hex4(raw.data() + i + 2));
                    i += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:  // '"', '\\', '/'
                out.push_back(e);
                break;
        }
    }
    return out;
}

// The end of the run of plain bytes (class 0) that starts at `p`: sixteen bytes at a time where
// the processor has SSE2 (every x86-64 one), then eight at a time, the first byte that is a
// quote, a backslash, a control character or above 0x7F found within the block; the last few
// bytes one by one.
const char* plain_run(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote16 = _mm_set1_epi8('"');
    const __m128i slash16 = _mm_set1_epi8('\\');
    const __m128i space16 = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Compared as signed bytes, both the control characters and the bytes from 0x80 on are
        // below 0x20.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, slash16)),
                         _mm_cmplt_epi8(v, space16));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t slash = w ^ (kOnes * '\\');
        // A byte's high bit ends up set where it is zero after the xor (quote, backslash),
        // below 0x20, or at least 0x80 itself. A borrow can also mark bytes above a marked one,
        // never below it: the lowest mark is the first special byte.
        const std::uint64_t special = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                       ((w - kOnes * 0x20) & ~w) | w) &
                                      kHighs;
        if (special != 0) return p + std::countr_zero(special) / 8;
        p += 8;
    }
    while (p != end && kStringClass[static_cast<unsigned char>(*p)] == 0) ++p;
    return p;
}

bool convert_float(std::string_view token, Number& n) {
    // Some of these tokens are long: the conversion needs them terminated.
    char small[64];
    std::string large;
    const char* text;
    if (token.size() < sizeof small) {
        std::memcpy(small, token.data(), token.size());
        small[token.size()] = '\0';
        text = small;
    } else {
        large.assign(token);
        text = large.c_str();
    }
    n.float_value = ::strtod_l(text, nullptr, c_locale());
    n.converted = true;
    return std::isfinite(n.float_value);
}

template <typename Handler>
class Reader {
public:
    Reader(std::string_view text, const JsonReadOptions& options, Handler& handler)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          options_(options),
          handler_(handler) {}

    // True when the whole text is one value that the handler took; otherwise error() says why.
    bool run() {
        // A byte order mark is skipped only whole and only at the start.
        if (end_ - p_ >= 1 && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
                static_cast<unsigned char>(p_[2]) != 0xBF) {
                return syntax("invalid byte order mark");
            }
            p_ += 3;
        }
        if (!value_sequence()) return false;
        skip_blanks();
        if (p_ != end_) return syntax("unexpected text after the value");
        return true;
    }

    std::string error() const { return error_; }

private:
    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool syntax(const char* what) {
        if (error_.empty()) {
            error_ =
                std::string("invalid JSON: ") + what + " at byte " + std::to_string(p_ - begin_);
        }
        return false;
    }

    bool stopped() {
        // The handler said no; its own message (if any) is taken by the caller.
        if (error_.empty()) error_ = "stopped";
        return false;
    }

    bool count_value() {
        if (values_ == options_.max_values) {
            error_ = std::string(kJsonTooManyValues);
            return false;
        }
        ++values_;
        return true;
    }

    bool open(bool object) {
        if (!count_value()) return false;
        if (stack_.size() >= options_.max_depth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        if (!(object ? handler_.start_object() : handler_.start_array())) return stopped();
        stack_.push_back(object);
        return true;
    }

    // The value, then as long as containers are open: a separator and the next member, or the
    // container's end. The container's stack replaces recursion.
    bool value_sequence() {
        if (!one_value()) return false;
        while (!stack_.empty()) {
            skip_blanks();
            if (p_ == end_) return syntax("unexpected end of input");
            const bool object = stack_.back();
            const char c = *p_;
            if (c == (object ? '}' : ']')) {
                ++p_;
                stack_.pop_back();
                if (!(object ? handler_.end_object() : handler_.end_array())) return stopped();
                continue;
            }
            if (c != ',') return syntax("expected ',' or the container's end");
            ++p_;
            skip_blanks();
            if (object && !member_key()) return false;
            if (!one_value()) return false;
        }
        return true;
    }

    // A key and its colon.
    bool member_key() {
        if (p_ == end_ || *p_ != '"') return syntax("expected a key");
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
        skip_blanks();
        if (p_ == end_ || *p_ != ':') return syntax("expected ':'");
        ++p_;
        if (!handler_.key(raw, escaped)) return stopped();
        return true;
    }

    // One value. A container is opened and its first member read the same way, in a loop, so that
    // nesting never turns into recursion.
    bool one_value() {
        while (true) {
            skip_blanks();
            if (p_ == end_) return syntax("unexpected end of input");
            switch (*p_) {
                case '{':
                    ++p_;
                    if (!open(true)) return false;
                    skip_blanks();
                    if (p_ != end_ && *p_ == '}') {
                        ++p_;
                        stack_.pop_back();
                        return handler_.end_object() || stopped();
                    }
                    if (!member_key()) return false;
                    continue;
                case '[':
                    ++p_;
                    if (!open(false)) return false;
                    skip_blanks();
                    if (p_ != end_ && *p_ == ']') {
                        ++p_;
                        stack_.pop_back();
                        return handler_.end_array() || stopped();
                    }
                    continue;
                case '"': {
                    std::string_view raw;
                    bool escaped = false;
                    if (!scan_string(raw, escaped) || !count_value()) return false;
                    return handler_.string(raw, escaped) || stopped();
                }
                case 't':
                    return literal("true") && (handler_.boolean(true) || stopped());
                case 'f':
                    return literal("false") && (handler_.boolean(false) || stopped());
                case 'n':
                    return literal("null") && (handler_.null() || stopped());
                default:
                    return number();
            }
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return syntax("invalid literal");
        }
        if (!count_value()) return false;
        p_ += word.size();
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number() {
        const char* begin = p_;
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return syntax("invalid value");
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        const std::size_t int_digits = static_cast<std::size_t>(p_ - begin) - (negative ? 1 : 0);
        bool floating = false;
        if (p_ != end_ && *p_ == '.') {
            floating = true;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return syntax("invalid number");
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        long exponent = 0;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            floating = true;
            ++p_;
            bool minus = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) minus = *p_++ == '-';
            if (p_ == end_ || !digit(*p_)) return syntax("invalid number");
            for (; p_ != end_ && digit(*p_); ++p_) {
                if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
            }
            if (minus) exponent = -exponent;
        }
        const std::string_view token(begin, static_cast<std::size_t>(p_ - begin));
        Number n;
        if (!floating) {
            if (negative) {
                auto [end, ec] =
                    std::from_chars(token.data(), token.data() + token.size(), n.integer_value);
                if (ec == std::errc()) {
                    n.kind = Number::negative_integer;
                    n.negative_zero_integer = token == "-0";
                }
            } else {
                auto [end, ec] =
                    std::from_chars(token.data(), token.data() + token.size(), n.unsigned_value);
                if (ec == std::errc()) n.kind = Number::unsigned_integer;
            }
        }
        // An integer too large for 64 bits is a floating-point number; one that does not fit a
        // double either is refused. Below 10^308 a number always fits, so the conversion is only
        // needed to judge larger ones, or when the handler wants the value.
        const bool may_overflow = static_cast<long>(int_digits) + exponent > 307;
        if (n.kind == Number::floating && (may_overflow || Handler::kWantsFloats)) {
            if (!convert_float(token, n)) return syntax("number overflow");
        }
        if (!count_value()) return false;
        if (!handler_.number(token, n)) return stopped();
        return true;
    }

    // A string from its opening quote; `raw` is what lies between the quotes.
    bool scan_string(std::string_view& raw, bool& escaped) {
        const char* begin = ++p_;
        while (true) {
            // The common case: a run of plain bytes.
            p_ = plain_run(p_, end_);
            if (p_ == end_) return syntax("unterminated string");
            const auto c = static_cast<unsigned char>(*p_);
            switch (kStringClass[c]) {
                case 1:
                    if (c == '"') {
                        raw = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
                        ++p_;
                        return true;
                    }
                    escaped = true;
                    if (!escape()) return false;
                    break;
                case 2:
                    return syntax("control character in a string");
                default:
                    if (!utf8_sequence()) return syntax("invalid UTF-8 in a string");
                    break;
            }
        }
    }

    bool escape() {
        ++p_;  // the backslash
        if (p_ == end_) return syntax("unterminated string");
        switch (*p_) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++p_;
                return true;
            case 'u':
                break;
            default:
                return syntax("invalid escape");
        }
        ++p_;
        if (end_ - p_ < 4) return syntax("invalid \\u escape");
        const int cp = hex4(p_);
        if (cp < 0) return syntax("invalid \\u escape");
        p_ += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') {
                return syntax("a high surrogate must be followed by a low one");
            }
            const int low = hex4(p_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return syntax("a high surrogate must be followed by a low one");
            }
            p_ += 6;
        }
        return true;
    }

    // One multi-byte sequence, as Unicode's table of well-formed UTF-8 allows it.
    bool utf8_sequence() {
        const auto b0 = static_cast<unsigned char>(*p_);
        unsigned char lo = 0x80, hi = 0xBF;
        int tail;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            tail = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            tail = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            tail = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end_ - p_ <= tail) return false;
        const auto b1 = static_cast<unsigned char>(p_[1]);
        if (b1 < lo || b1 > hi) return false;
        for (int i = 2; i <= tail; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        p_ += tail + 1;
        return true;
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    const JsonReadOptions& options_;
    Handler& handler_;
    std::vector<bool> stack_;  // the open containers: true for an object
    std::size_t values_ = 0;
    std::string error_;
};

// ---- building the value ------------------------------------------------------------------

// Builds the value, refusing repeated keys on request. Of a repeated key the last member wins, at
// the place where it came last.
class TreeBuilder {
public:
    static constexpr bool kWantsFloats = true;

    explicit TreeBuilder(const JsonReadOptions& options) : options_(options) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number(std::string_view, const Number& n) {
        switch (n.kind) {
            case Number::unsigned_integer:
                return put(Json(n.unsigned_value));
            case Number::negative_integer:
                return put(Json(n.integer_value));
            default:
                return put(Json(n.float_value));
        }
    }
    bool string(std::string_view raw, bool escaped) {
        return put(Json(escaped ? decode_string(raw) : std::string(raw)));
    }

    bool start_object() { return open(Json::object()); }
    bool key(std::string_view raw, bool escaped) {
        std::string k = escaped ? decode_string(raw) : std::string(raw);
        Frame& top = stack_.back();
        const std::size_t next = top.value->size();
        auto [it, fresh] = top.keys.try_emplace(k, next);
        if (!fresh) {
            if (options_.reject_duplicate_keys) return fail("duplicate field `" + k + "`");
            // The earlier member is dropped when the object closes. Removing it here would shift
            // every later member once per repetition, and a reply that repeats its keys could
            // keep the reader busy for minutes.
            top.dropped.push_back(it->second);
            it->second = next;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array() { return open(Json::array()); }
    bool end_array() { return close(); }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // an object's keys: member index
        std::vector<std::size_t> dropped;                   // members whose key came again later
    };

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // Appended without a search: `key` already refused or noted a repeated key, and a search
        // per member would make a large object quadratic to read.
        auto& members = parent.get_ref<Json::object_t&>();
        members.emplace_back(std::move(pending_key_), std::move(v));
        return &members.back().second;
    }

    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }

    bool open(Json&& container) {
        Json* p = place(std::move(container));
        stack_.push_back(Frame{p, {}, {}});
        return true;
    }

    bool close() {
        Frame& top = stack_.back();
        if (!top.dropped.empty()) drop_repeated(top);
        stack_.pop_back();
        return true;
    }

    // Keeps the last member of each repeated key, at the place where it came last: one pass.
    static void drop_repeated(Frame& frame) {
        auto& members = frame.value->get_ref<Json::object_t&>();
        std::vector<bool> gone(members.size(), false);
        for (std::size_t i : frame.dropped) gone[i] = true;
        Json::object_t kept;
        kept.reserve(members.size() - frame.dropped.size());
        std::size_t i = 0;
        for (auto& member : members) {
            if (!gone[i++]) kept.emplace_back(member.first, std::move(member.second));
        }
        members = std::move(kept);
    }

    const JsonReadOptions& options_;
    Json root_;
    std::vector<Frame> stack_;
    std::string pending_key_;
    std::string error_;
};

// ---- checking without building -----------------------------------------------------------

// A stack of small plain items: the first N in place (a reply of the usual shape makes no
// allocation while it is checked), more on the heap; pushing stays inline on the common path.
template <typename T, std::size_t N>
class Pile {
public:
    Pile() = default;
    Pile(const Pile&) = delete;  // items_ may point into this
    Pile& operator=(const Pile&) = delete;

    void push(const T& item) {
        if (size_ == capacity_) grow();
        items_[size_++] = item;
    }
    void pop() { --size_; }
    void cut(std::size_t size) { size_ = size; }
    T& back() { return items_[size_ - 1]; }
    const T& back() const { return items_[size_ - 1]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    [[gnu::noinline]] void grow() {
        std::vector<T> larger(2 * capacity_);
        std::copy(items_, items_ + size_, larger.begin());
        spill_ = std::move(larger);
        items_ = spill_.data();
        capacity_ = spill_.size();
    }

    std::array<T, N> first_{};
    std::vector<T> spill_;
    T* items_ = first_.data();
    std::size_t capacity_ = N;
    std::size_t size_ = 0;
};

// The keys of the open objects, to tell a key given twice in one object. Keys are kept as
// places in the text (which may move between reads: see rebase), or in a store of their own
// when they had escapes.
class KeyIndex {
public:
    KeyIndex() = default;
    KeyIndex(const KeyIndex&) = delete;  // the sets of large objects point back here
    KeyIndex& operator=(const KeyIndex&) = delete;

    // Where the text lies now.
    void rebase(const char* text) { text_ = text; }

    void open() { objects_.push({keys_.size(), decoded_.size()}); }

    void close() {
        const auto [keys, decoded] = objects_.back();
        keys_.cut(keys);
        decoded_.resize(decoded);
        if (!large_.empty()) large_.erase(objects_.size());
        objects_.pop();
    }

    // Adds the key whose raw text (between the quotes) is text[offset, offset + size), where
    // `readable` bytes of text from `offset` on are there; true when the innermost open object
    // already has the key.
    bool add(std::size_t offset, std::size_t size, bool escaped, std::size_t readable) {
        Key key{0, offset, size, false};
        if (escaped) {
            const std::string decoded = decode_string({text_ + offset, size});
            key = Key{0, decoded_.size(), decoded.size(), true};
            decoded_.append(decoded);
            readable = 0;
        }
        const std::string_view k = view(key);
        key.mark = readable >= 8 ? mark_of_word(k) : mark(k);
        const std::size_t first = objects_.back().keys;
        bool repeated = false;
        // Small objects are searched, comparing marks first (a key of up to seven bytes is its
        // mark); a large one gets a set of its keys once it grows.
        if (keys_.size() - first < kSearchBelow) {
            for (std::size_t i = first; i < keys_.size(); ++i) {
                const Key& other = keys_[i];
                if (other.mark == key.mark && (key.size < 8 || view(other) == k)) {
                    repeated = true;
                    break;
                }
            }
            keys_.push(key);
        } else {
            keys_.push(key);
            auto [set, made] =
                large_.try_emplace(objects_.size(), 0, KeyHash{this}, KeyEqual{this});
            if (made) {
                for (std::size_t i = first; i + 1 < keys_.size(); ++i) set->second.insert(i);
            }
            repeated = !set->second.insert(keys_.size() - 1).second;
        }
        return repeated;
    }

    // The last key added, decoded.
    std::string last() const { return std::string(view(keys_.back())); }

private:
    static constexpr std::size_t kSearchBelow = 16;

    struct Key {
        std::uint64_t mark;  // the size in the top byte, the first seven bytes below it
        std::size_t offset;  // in the text, or in decoded_
        std::size_t size;
        bool decoded;
    };
    struct Object {
        std::size_t keys;     // where the object's keys begin in keys_
        std::size_t decoded;  // and in decoded_
    };
    struct KeyHash {
        const KeyIndex* index;
        std::size_t operator()(std::size_t i) const {
            return std::hash<std::string_view>{}(index->view(index->keys_[i]));
        }
    };
    struct KeyEqual {
        const KeyIndex* index;
        bool operator()(std::size_t a, std::size_t b) const {
            return index->view(index->keys_[a]) == index->view(index->keys_[b]);
        }
    };

    static std::uint64_t mark(std::string_view k) {
        std::uint64_t m = std::min<std::uint64_t>(k.size(), 0xFF) << 56;
        const std::size_t n = std::min<std::size_t>(k.size(), 7);
        for (std::size_t i = 0; i < n; ++i) {
            m |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[i])) << (8 * i);
        }
        return m;
    }

    // mark(k) from a load of eight bytes, where that many are there.
    static std::uint64_t mark_of_word(std::string_view k) {
        std::uint64_t w;
        std::memcpy(&w, k.data(), sizeof w);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        const std::uint64_t kept =
            k.size() >= 7 ? 0x00FFFFFFFFFFFFFFu : (std::uint64_t{1} << (8 * k.size())) - 1;
        return (w & kept) | (std::min<std::uint64_t>(k.size(), 0xFF) << 56);
    }

    std::string_view view(const Key& key) const {
        return {(key.decoded ? decoded_.data() : text_) + key.offset, key.size};
    }

    const char* text_ = nullptr;
    Pile<Key, 64> keys_;  // the keys of every open object, innermost last
    Pile<Object, 32> objects_;
    std::string decoded_;  // keys that had escapes, decoded
    std::unordered_map<std::size_t, std::unordered_set<std::size_t, KeyHash, KeyEqual>>
        large_;  // the key sets of large objects, by depth
};

// Notes what a value built from the text would change: a key given twice in one object (the
// value keeps the last, at its last place) or the integer -0 (read as 0).
class Checker {
public:
    static constexpr bool kWantsFloats = false;

    Checker(std::string_view text, const JsonReadOptions& options)
        : text_(text.data()), size_(text.size()), options_(options) {
        keys_.rebase(text_);
    }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number(std::string_view, const Number& n) {
        if (n.negative_zero_integer) plain_ = false;
        return true;
    }
    bool string(std::string_view, bool) { return true; }
    bool start_object() {
        keys_.open();
        return true;
    }
    bool key(std::string_view raw, bool escaped) {
        const auto offset = static_cast<std::size_t>(raw.data() - text_);
        if (keys_.add(offset, raw.size(), escaped, size_ - offset)) {
            if (options_.reject_duplicate_keys) {
                error_ = "duplicate field `" + keys_.last() + "`";
                return false;
            }
            plain_ = false;
        }
        return true;
    }
    bool end_object() {
        keys_.close();
        return true;
    }
    bool start_array() { return true; }
    bool end_array() { return true; }

    bool plain() const { return plain_; }
    const std::string& error() const { return error_; }

private:
    const char* text_;
    std::size_t size_;
    const JsonReadOptions& options_;
    KeyIndex keys_;
    std::string error_;
    bool plain_ = true;
};

// The reader's grammar and the checker's notes as a machine that stops wherever the text
// available so far ends and goes on from there when more comes: every token, a string or a
// number included, can be cut anywhere. Its refusals are the reader's, at the same byte.
class StreamChecker {
public:
    explicit StreamChecker(const JsonReadOptions& options) : options_(options) {}

    void feed(std::string_view text) {
        if (mode_ == Mode::failed || text.size() <= pos_) return;
        base_ = text.data();
        keys_.rebase(base_);
        try {
            const char* p = run(base_ + pos_, base_ + text.size());
            pos_ = static_cast<std::size_t>(p - base_);
        } catch (const std::exception& ex) {
            stop(ex.what());
        }
    }

    std::expected<JsonCheck, std::string> finish(std::string_view text) {
        feed(text);
        base_ = text.data();
        keys_.rebase(base_);
        const std::size_t end = text.size();
        try {
            at_end(end);
        } catch (const std::exception& ex) {
            stop(ex.what());
        }
        if (mode_ == Mode::failed) return std::unexpected(error_);
        return JsonCheck{.plain = plain_};
    }

private:
    enum class Mode : std::uint8_t {
        start,         // before a byte order mark
        value,         // a value comes
        first_member,  // after '{': a key or '}'
        first_item,    // after '[': a value or ']'
        key,           // after ',' in an object
        colon,         // after a key
        after,         // after a value
        string,
        number,
        literal,
        failed,
    };
    enum class Str : std::uint8_t { plain, escape, hex, low_slash, low_u, low_hex, utf8 };
    enum class Num : std::uint8_t {
        minus,
        first,  // the integer part's first digit
        zero,
        integer,
        fraction_first,
        fraction,
        exponent_sign,
        exponent_first,
        exponent,
    };

    static bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    std::size_t at(const char* p) const { return static_cast<std::size_t>(p - base_); }

    void stop(std::string message) {
        if (mode_ == Mode::failed) return;
        error_ = std::move(message);
        mode_ = Mode::failed;
    }

    // Returns nullptr: where the caller stops reading.
    const char* syntax(std::size_t offset, const char* what) {
        stop(std::string("invalid JSON: ") + what + " at byte " + std::to_string(offset));
        return nullptr;
    }

    bool count_value() {
        if (values_ == options_.max_values) {
            stop(std::string(kJsonTooManyValues));
            return false;
        }
        ++values_;
        return true;
    }

    bool open(bool object) {
        if (!count_value()) return false;
        if (stack_.size() >= options_.max_depth) {
            stop("recursion limit exceeded");
            return false;
        }
        stack_.push(object);
        if (object) keys_.open();
        return true;
    }

    // Reads [p, end); returns where it stopped: `end`, or the start of a byte order mark to read
    // again once more text is there, or anywhere on a refusal. Each step goes straight to the
    // next; `mode_` is written only where the text runs out, and read only where reading resumes.
    const char* run(const char* p, const char* const end) {
        const char* const stopped = p;
        switch (mode_) {
            case Mode::start:
                goto start;
            case Mode::value:
                goto value;
            case Mode::first_member:
                goto first_member;
            case Mode::key:
                goto key;
            case Mode::colon:
                goto colon;
            case Mode::first_item:
                goto first_item;
            case Mode::after:
                goto after;
            case Mode::string:
                goto string;
            case Mode::number:
                goto number;
            case Mode::literal:
                goto literal;
            case Mode::failed:
                return stopped;
        }
        return stopped;

    start:
        if (p == end) return p;
        if (static_cast<unsigned char>(*p) == 0xEF) {
            if (end - p < 3) return p;
            if (static_cast<unsigned char>(p[1]) != 0xBB ||
                static_cast<unsigned char>(p[2]) != 0xBF) {
                syntax(at(p), "invalid byte order mark");
                return stopped;
            }
            p += 3;
        }
    value:
        while (p != end && blank(*p)) ++p;
        if (p == end) return pause(p, Mode::value);
        switch (*p) {
            case '{':
                ++p;
                if (!open(true)) return stopped;
                goto first_member;
            case '[':
                ++p;
                if (!open(false)) return stopped;
                goto first_item;
            case '"':
                ++p;
                begin_string(p, false);
                goto string;
            case 't':
                begin_literal(p, "true");
                goto literal;
            case 'f':
                begin_literal(p, "false");
                goto literal;
            case 'n':
                begin_literal(p, "null");
                goto literal;
            default:
                if (!begin_number(p)) return stopped;
                goto number;
        }
    first_member:
        while (p != end && blank(*p)) ++p;
        if (p == end) return pause(p, Mode::first_member);
        if (*p == '}') {
            ++p;
            close();
            goto after;
        }
        goto key_quote;
    key:
        while (p != end && blank(*p)) ++p;
        if (p == end) return pause(p, Mode::key);
    key_quote:
        if (*p != '"') {
            syntax(at(p), "expected a key");
            return stopped;
        }
        ++p;
        begin_string(p, true);
        goto string;
    colon:
        while (p != end && blank(*p)) ++p;
        if (p == end) return pause(p, Mode::colon);
        if (*p != ':') {
            syntax(at(p), "expected ':'");
            return stopped;
        }
        ++p;
        if (!key(at(end) - token_)) return stopped;
        goto value;
    first_item:
        while (p != end && blank(*p)) ++p;
        if (p == end) return pause(p, Mode::first_item);
        if (*p == ']') {
            ++p;
            close();
            goto after;
        }
        goto value;
    after:
        while (p != end && blank(*p)) ++p;
        if (p == end) return pause(p, Mode::after);
        if (stack_.empty()) {
            syntax(at(p), "unexpected text after the value");
            return stopped;
        }
        if (*p == ',') {
            ++p;
            if (stack_.back()) goto key;
            goto value;
        }
        if (*p == (stack_.back() ? '}' : ']')) {
            ++p;
            close();
            goto after;
        }
        syntax(at(p), "expected ',' or the container's end");
        return stopped;
    string:
        p = string(p, end);
        if (!p) return stopped;
        if (!done_) return pause(p, Mode::string);
        if (key_) goto colon;
        goto after;
    number:
        p = number(p, end);
        if (!p) return stopped;
        if (!done_) return pause(p, Mode::number);
        goto after;
    literal:
        p = literal(p, end);
        if (!p) return stopped;
        if (!done_) return pause(p, Mode::literal);
        goto after;
    }

    const char* pause(const char* p, Mode mode) {
        mode_ = mode;
        return p;
    }

    // A number's first byte, at `p` (which is before the end); false on a refusal.
    bool begin_number(const char*& p) {
        token_ = at(p);
        negative_ = *p == '-';
        floating_ = false;
        int_digits_ = 0;
        exponent_ = 0;
        exponent_minus_ = false;
        if (negative_) {
            ++p;
            num_ = Num::minus;
            return true;
        }
        if (!digit(*p)) {
            syntax(at(p), "invalid value");
            return false;
        }
        num_ = Num::first;
        return true;
    }

    void close() {
        if (stack_.back()) keys_.close();
        stack_.pop();
    }

    void begin_string(const char* p, bool key) {
        token_ = at(p);
        key_ = key;
        escaped_ = false;
        str_ = Str::plain;
    }

    void begin_literal(const char* p, const char* word) {
        token_ = at(p);
        word_ = word;
        matched_ = 0;
    }

    // The key just read, now that its colon came; `readable` bytes of text from its start on
    // are there.
    bool key(std::size_t readable) {
        if (keys_.add(token_, key_end_ - token_, escaped_, readable)) {
            if (options_.reject_duplicate_keys) {
                stop("duplicate field `" + keys_.last() + "`");
                return false;
            }
            plain_ = false;
        }
        return true;
    }

    // Reads on in a string; returns where it stopped (after the closing quote, or `end`), or
    // nullptr on a refusal.
    const char* string(const char* p, const char* const end) {
        done_ = false;
        while (true) {
            switch (str_) {
                case Str::plain: {
                    p = plain_run(p, end);
                    if (p == end) return p;
                    const auto c = static_cast<unsigned char>(*p);
                    if (c == '"') {
                        if (key_) {
                            key_end_ = at(p);
                        } else if (!count_value()) {
                            return nullptr;
                        }
                        done_ = true;
                        return p + 1;
                    }
                    if (c == '\\') {
                        escaped_ = true;
                        ++p;
                        str_ = Str::escape;
                        break;
                    }
                    if (c < 0x20) return syntax(at(p), "control character in a string");
                    if (!utf8_lead(c)) return syntax(at(p), "invalid UTF-8 in a string");
                    lead_ = at(p);
                    ++p;
                    str_ = Str::utf8;
                    break;
                }
                case Str::escape:
                    if (p == end) return p;
                    switch (*p) {
                        case '"':
                        case '\\':
                        case '/':
                        case 'b':
                        case 'f':
                        case 'n':
                        case 'r':
                        case 't':
                            ++p;
                            str_ = Str::plain;
                            break;
                        case 'u':
                            ++p;
                            hex_at_ = at(p);
                            hex_count_ = 0;
                            hex_value_ = 0;
                            str_ = Str::hex;
                            break;
                        default:
                            return syntax(at(p), "invalid escape");
                    }
                    break;
                case Str::hex:
                    if (!hex_digits(p, end)) return syntax(hex_at_, "invalid \\u escape");
                    if (hex_count_ < 4) return p;
                    if (hex_value_ >= 0xDC00 && hex_value_ <= 0xDFFF) {
                        return syntax(at(p), "lone low surrogate");
                    }
                    if (hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF) {
                        hex_at_ = at(p);
                        str_ = Str::low_slash;
                    } else {
                        str_ = Str::plain;
                    }
                    break;
                case Str::low_slash:
                case Str::low_u:
                    if (p == end) return p;
                    if (*p != (str_ == Str::low_slash ? '\\' : 'u')) return unpaired();
                    ++p;
                    if (str_ == Str::low_slash) {
                        str_ = Str::low_u;
                    } else {
                        hex_count_ = 0;
                        hex_value_ = 0;
                        str_ = Str::low_hex;
                    }
                    break;
                case Str::low_hex:
                    if (!hex_digits(p, end)) return unpaired();
                    if (hex_count_ < 4) return p;
                    if (hex_value_ < 0xDC00 || hex_value_ > 0xDFFF) return unpaired();
                    str_ = Str::plain;
                    break;
                case Str::utf8:
                    while (tail_ > 0) {
                        if (p == end) return p;
                        const auto b = static_cast<unsigned char>(*p);
                        if (b < low_ || b > high_)
                            return syntax(lead_, "invalid UTF-8 in a string");
                        low_ = 0x80;
                        high_ = 0xBF;
                        ++p;
                        --tail_;
                    }
                    str_ = Str::plain;
                    break;
            }
        }
    }

    const char* unpaired() {
        return syntax(hex_at_, "a high surrogate must be followed by a low one");
    }

    // Reads the digits of a \u escape up to four; false at one that is not hexadecimal.
    bool hex_digits(const char*& p, const char* end) {
        while (hex_count_ < 4 && p != end) {
            const int d = hex_value(*p);
            if (d < 0) return false;
            hex_value_ = hex_value_ * 16 + d;
            ++hex_count_;
            ++p;
        }
        return true;
    }

    // The lead byte of a multi-byte sequence, as Unicode's table of well-formed UTF-8 allows it:
    // notes how many bytes follow and the range of the next one.
    bool utf8_lead(unsigned char b0) {
        low_ = 0x80;
        high_ = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            tail_ = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            tail_ = 2;
            if (b0 == 0xE0) low_ = 0xA0;
            if (b0 == 0xED) high_ = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            tail_ = 3;
            if (b0 == 0xF0) low_ = 0x90;
            if (b0 == 0xF4) high_ = 0x8F;
        } else {
            return false;
        }
        return true;
    }

    // Reads on in a number; returns where it stopped, or nullptr on a refusal.
    const char* number(const char* p, const char* const end) {
        done_ = false;
        while (true) {
            if (p == end) return p;
            switch (num_) {
                case Num::minus:
                    if (!digit(*p)) return syntax(at(p), "invalid value");
                    num_ = Num::first;
                    break;
                case Num::first:
                    if (*p == '0') {
                        ++p;
                        int_digits_ = 1;
                        num_ = Num::zero;
                    } else {
                        num_ = Num::integer;
                    }
                    break;
                case Num::zero:
                    break;
                case Num::integer: {
                    const char* start = p;
                    while (p != end && digit(*p)) ++p;
                    int_digits_ += static_cast<std::size_t>(p - start);
                    if (p == end) return p;
                    num_ = Num::zero;  // what follows the integer part
                    break;
                }
                case Num::fraction_first:
                    if (!digit(*p)) return syntax(at(p), "invalid number");
                    num_ = Num::fraction;
                    break;
                case Num::fraction:
                    while (p != end && digit(*p)) ++p;
                    if (p == end) return p;
                    if (*p == 'e' || *p == 'E') {
                        ++p;
                        num_ = Num::exponent_sign;
                        break;
                    }
                    return number_end(p);
                case Num::exponent_sign:
                    if (*p == '+' || *p == '-') exponent_minus_ = *p++ == '-';
                    num_ = Num::exponent_first;
                    break;
                case Num::exponent_first:
                    if (!digit(*p)) return syntax(at(p), "invalid number");
                    num_ = Num::exponent;
                    break;
                case Num::exponent:
                    for (; p != end && digit(*p); ++p) {
                        if (exponent_ < 100000) exponent_ = exponent_ * 10 + (*p - '0');
                    }
                    if (p == end) return p;
                    return number_end(p);
            }
            if (num_ == Num::zero && p != end) {
                // After the integer part: a fraction, an exponent or the token's end.
                if (*p == '.') {
                    ++p;
                    floating_ = true;
                    num_ = Num::fraction_first;
                } else if (*p == 'e' || *p == 'E') {
                    ++p;
                    floating_ = true;
                    num_ = Num::exponent_sign;
                } else {
                    return number_end(p);
                }
            }
        }
    }

    // The number token ends at `p`.
    const char* number_end(const char* p) {
        const long exponent = exponent_minus_ ? -exponent_ : exponent_;
        // Below 10^308 a number always fits a double; only larger ones are converted to judge.
        if (static_cast<long>(int_digits_) + exponent > 307) {
            Number n;
            if (!convert_float({base_ + token_, at(p) - token_}, n)) {
                return syntax(at(p), "number overflow");
            }
        }
        if (!count_value()) return nullptr;
        if (negative_ && !floating_ && int_digits_ == 1 && base_[token_ + 1] == '0') {
            plain_ = false;  // the integer -0
        }
        done_ = true;
        return p;
    }

    const char* literal(const char* p, const char* const end) {
        done_ = false;
        for (; word_[matched_] != '\0'; ++matched_, ++p) {
            if (p == end) return p;
            if (*p != word_[matched_]) return syntax(token_, "invalid literal");
        }
        if (!count_value()) return nullptr;
        done_ = true;
        return p;
    }

    // The text ends here: what the reader says of a text that stops where this one does.
    void at_end(std::size_t end) {
        const char* const p = base_ + end;
        switch (mode_) {
            case Mode::start:
                if (end == 0) {
                    syntax(end, "unexpected end of input");
                } else {
                    syntax(0, "invalid byte order mark");
                }
                return;
            case Mode::value:
            case Mode::first_item:
                syntax(end, "unexpected end of input");
                return;
            case Mode::first_member:
            case Mode::key:
                syntax(end, "expected a key");
                return;
            case Mode::colon:
                syntax(end, "expected ':'");
                return;
            case Mode::after:
                break;
            case Mode::string:
                switch (str_) {
                    case Str::plain:
                    case Str::escape:
                        syntax(end, "unterminated string");
                        return;
                    case Str::hex:
                        syntax(hex_at_, "invalid \\u escape");
                        return;
                    case Str::low_slash:
                    case Str::low_u:
                    case Str::low_hex:
                        unpaired();
                        return;
                    case Str::utf8:
                        syntax(lead_, "invalid UTF-8 in a string");
                        return;
                }
                return;
            case Mode::number:
                switch (num_) {
                    case Num::minus:
                    case Num::first:
                        syntax(end, "invalid value");
                        return;
                    case Num::fraction_first:
                    case Num::exponent_sign:
                    case Num::exponent_first:
                        syntax(end, "invalid number");
                        return;
                    default:
                        if (!number_end(p)) return;
                        break;
                }
                break;
            case Mode::literal:
                syntax(token_, "invalid literal");
                return;
            case Mode::failed:
                return;
        }
        if (!stack_.empty()) syntax(end, "unexpected end of input");
    }

    const JsonReadOptions options_;
    const char* base_ = nullptr;  // where the text lies at this read
    std::size_t pos_ = 0;         // how much of it is read
    Mode mode_ = Mode::start;
    Pile<char, 128> stack_;  // the open containers: 1 for an object
    std::size_t values_ = 0;
    KeyIndex keys_;
    bool plain_ = true;
    std::string error_;

    // The token being read.
    std::size_t token_ = 0;  // where it (a string: its text after the quote) begins
    Str str_ = Str::plain;
    bool key_ = false;
    bool escaped_ = false;
    std::size_t key_end_ = 0;  // a key read whole: where its closing quote is
    std::size_t hex_at_ = 0;   // where the \u escape's digits begin (or the low one's should)
    int hex_count_ = 0;
    int hex_value_ = 0;
    std::size_t lead_ = 0;  // a multi-byte sequence's first byte
    int tail_ = 0;          // its bytes still to come
    unsigned char low_ = 0x80, high_ = 0xBF;
    Num num_ = Num::integer;
    bool negative_ = false;
    bool floating_ = false;
    std::size_t int_digits_ = 0;
    long exponent_ = 0;
    bool exponent_minus_ = false;
    const char* word_ = "";
    std::size_t matched_ = 0;
    bool done_ = false;  // the token read last is whole
};

template <typename Handler>
std::expected<void, std::string> read(std::string_view text, const JsonReadOptions& options,
                                      Handler& handler) {
    Reader<Handler> reader(text, options, handler);
    if (reader.run()) return {};
    if (!handler.error().empty()) return std::unexpected(handler.error());
    return std::unexpected(reader.error());
}

}  // namespace

struct JsonStreamCheck::Machine : StreamChecker {
    using StreamChecker::StreamChecker;
};

JsonStreamCheck::JsonStreamCheck(const JsonReadOptions& options)
    : machine_(std::make_unique<Machine>(options)) {}

JsonStreamCheck::~JsonStreamCheck() = default;
JsonStreamCheck::JsonStreamCheck(JsonStreamCheck&&) noexcept = default;
JsonStreamCheck& JsonStreamCheck::operator=(JsonStreamCheck&&) noexcept = default;

void JsonStreamCheck::feed(std::string_view text) {
    machine_->feed(text);
}

std::expected<JsonCheck, std::string> JsonStreamCheck::finish(std::string_view text) {
    return machine_->finish(text);
}

std::expected<Json, std::string> json_parse(std::string_view text, const JsonReadOptions& options) {
    TreeBuilder builder(options);
    try {
        if (auto done = read(text, options, builder); !done) {
            return std::unexpected(std::move(done.error()));
        }
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    return builder.take();
}

std::expected<JsonCheck, std::string> json_check(std::string_view text,
                                                 const JsonReadOptions& options) {
    Checker checker(text, options);
    try {
        if (auto done = read(text, options, checker); !done) {
            return std::unexpected(std::move(done.error()));
        }
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    return JsonCheck{.plain = checker.plain()};
}

std::string_view json_value_text(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF) text.remove_prefix(3);
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

namespace {

// Writes compact text exactly as nlohmann's dump() does, with strings copied in runs rather than
// byte by byte (big texts pass through here on their way to the interface). Scalars other than
// strings are written by nlohmann's own serializer.
class CompactWriter {
public:
    explicit CompactWriter(std::string& out)
        : out_(out),
          scalars_(nlohmann::detail::output_adapter<char>(out), ' ',
                   Json::error_handler_t::strict) {}

    bool write(const Json& value) {
        switch (value.type()) {
            case Json::value_t::object: {
                out_.push_back('{');
                bool first = true;
                for (const auto& [key, member] : value.items()) {
                    if (!first) out_.push_back(',');
                    first = false;
                    if (!write_string(key)) return false;
                    out_.push_back(':');
                    if (!write(member)) return false;
                }
                out_.push_back('}');
                return true;
            }
            case Json::value_t::array: {
                out_.push_back('[');
                bool first = true;
                for (const Json& item : value) {
                    if (!first) out_.push_back(',');
                    first = false;
                    if (!write(item)) return false;
                }
                out_.push_back(']');
                return true;
            }
            case Json::value_t::string:
                return write_string(value.get_ref<const std::string&>());
            default:
                scalars_.dump(value, false, false, 0);
                return true;
        }
    }

private:
    // Escapes as nlohmann does without ensure_ascii: the seven short escapes, other control
    // characters as \u00xx, everything else as it is; text that is not UTF-8 fails.
    bool write_string(std::string_view text) {
        // Room for the text and its quotes at once: a big string is copied once, not again each
        // time the output doubles.
        if (out_.capacity() - out_.size() < text.size() + 2) {
            out_.reserve(std::max(out_.size() + text.size() + 2, out_.capacity() * 2));
        }
        out_.push_back('"');
        std::size_t run = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
                ++i;
                continue;
            }
            if (c >= 0x80) {
                const std::size_t length = utf8_length(text, i);
                if (length == 0) return false;
                i += length;
                continue;
            }
            out_.append(text.substr(run, i - run));
            switch (c) {
                case '"':
                    out_.append("\\\"");
                    break;
                case '\\':
                    out_.append("\\\\");
                    break;
                case '\b':
                    out_.append("\\b");
                    break;
                case '\f':
                    out_.append("\\f");
                    break;
                case '\n':
                    out_.append("\\n");
                    break;
                case '\r':
                    out_.append("\\r");
                    break;
                case '\t':
                    out_.append("\\t");
                    break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    out_.append(escape, sizeof escape);
                    break;
                }
            }
            run = ++i;
        }
        out_.append(text.substr(run));
        out_.push_back('"');
        return true;
    }

    // The length of the well-formed UTF-8 sequence at `i`, or 0.
    static std::size_t utf8_length(std::string_view text, std::size_t i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        unsigned char lo = 0x80, hi = 0xBF;
        std::size_t tail;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            tail = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            tail = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            tail = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return 0;
        }
        if (text.size() - i <= tail) return 0;
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        if (b1 < lo || b1 > hi) return 0;
        for (std::size_t k = 2; k <= tail; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < 0x80 || b > 0xBF) return 0;
        }
        return tail + 1;
    }

    std::string& out_;
    nlohmann::detail::serializer<Json> scalars_;
};

}  // namespace

std::expected<std::string, std::string> json_dump_compact(const Json& value) {
    try {
        std::string out;
        CompactWriter writer(out);
        if (writer.write(value)) return out;
        // Text that is not UTF-8: nlohmann's own writer says where, in its words.
        return value.dump();
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

std::expected<std::string, std::string> json_dump_pretty(const Json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

std::string json_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unexpected value";
    }
}

}  // namespace lumarth::core
