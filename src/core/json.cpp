#include "core/json.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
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

    static bool convert_float(std::string_view token, Number& n) {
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

    // The end of the run of plain bytes (class 0) that starts at `p`: eight bytes at a time while
    // none of them is a quote, a backslash, a control character or above 0x7F, then byte by byte.
    static const char* plain_run(const char* p, const char* end) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            const std::uint64_t quote = w ^ (kOnes * '"');
            const std::uint64_t slash = w ^ (kOnes * '\\');
            // A byte's high bit ends up set where it is zero after the xor (quote, backslash),
            // below 0x20, or at least 0x80 itself.
            const std::uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                          ((w - kOnes * 0x20) & ~w) | w;
            if (special & kHighs) break;
            p += 8;
        }
        while (p != end && kStringClass[static_cast<unsigned char>(*p)] == 0) ++p;
        return p;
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

// Notes what a value built from the text would change: a key given twice in one object (the
// value keeps the last, at its last place) or the integer -0 (read as 0).
class Checker {
public:
    static constexpr bool kWantsFloats = false;

    explicit Checker(const JsonReadOptions& options) : options_(options) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number(std::string_view, const Number& n) {
        if (n.negative_zero_integer) plain_ = false;
        return true;
    }
    bool string(std::string_view, bool) { return true; }
    bool start_object() {
        objects_.push_back(keys_.size());
        return true;
    }
    bool key(std::string_view raw, bool escaped) {
        std::string_view k = raw;
        if (escaped) k = decoded_.emplace_back(decode_string(raw));
        const std::size_t first = objects_.back();
        bool repeated = false;
        // Small objects are searched; a large one gets a set of its keys once it grows.
        if (keys_.size() - first < kSearchBelow) {
            for (std::size_t i = first; i < keys_.size(); ++i) {
                if (keys_[i] == k) {
                    repeated = true;
                    break;
                }
            }
        } else {
            auto& set = large_[objects_.size()];
            if (set.empty())
                set.insert(keys_.begin() + static_cast<std::ptrdiff_t>(first), keys_.end());
            repeated = !set.insert(k).second;
        }
        if (repeated) {
            if (options_.reject_duplicate_keys) {
                error_ = "duplicate field `" + std::string(k) + "`";
                return false;
            }
            plain_ = false;
        }
        keys_.push_back(k);
        return true;
    }
    bool end_object() {
        keys_.resize(objects_.back());
        if (!large_.empty()) large_.erase(objects_.size());
        objects_.pop_back();
        return true;
    }
    bool start_array() { return true; }
    bool end_array() { return true; }

    bool plain() const { return plain_; }
    const std::string& error() const { return error_; }

private:
    static constexpr std::size_t kSearchBelow = 16;

    const JsonReadOptions& options_;
    std::vector<std::string_view> keys_;  // the keys of every open object, innermost last
    std::vector<std::size_t> objects_;    // where each open object's keys begin in keys_
    std::unordered_map<std::size_t, std::unordered_set<std::string_view>> large_;  // by depth
    std::deque<std::string> decoded_;  // keys that had escapes, decoded
    std::string error_;
    bool plain_ = true;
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
    Checker checker(options);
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
