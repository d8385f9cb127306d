/*
 * Splits an HTML message into text, start tag, end tag, comment and doctype tokens with a
 * byte-level state machine. The constructor keeps a view of input that is valid UTF-8, and
 * otherwise owns a cleaned copy made by preprocess. Each call to next first drains pending text,
 * then hands out the token that run marked in ready_, calling run to step the machine until a
 * token is ready, the input ends or a stop is requested. Text, the current tag, the comment and
 * the doctype live in member buffers that are reused, so a returned token is only good until the
 * following call to next. The rcdata, rawtext, script data and plaintext states are entered only
 * through switch_to, with a state a caller can get from text_state_after.
 */
#include "mail/sanitize/tokenizer.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"
#include "mail/sanitize/entities.h"
#include "mail/sanitize/utf8_append.h"

namespace lumarth::mail::html {

// The internal states, held in state_ as an int; each raw and script sub-state returns to the text
// state it came from when what it read turns out to be plain text.
enum class Tokenizer::State {
    data,
    rcdata,
    rawtext,
    script_data,
    plaintext,
    tag_open,
    end_tag_open,
    tag_name,
    rcdata_less_than,
    rcdata_end_tag_open,
    rcdata_end_tag_name,
    rawtext_less_than,
    rawtext_end_tag_open,
    rawtext_end_tag_name,
    script_less_than,
    script_end_tag_open,
    script_end_tag_name,
    script_escape_start,
    script_escape_start_dash,
    script_escaped,
    script_escaped_dash,
    script_escaped_dash_dash,
    script_escaped_less_than,
    script_escaped_end_tag_open,
    script_escaped_end_tag_name,
    script_double_escape_start,
    script_double_escaped,
    script_double_escaped_dash,
    script_double_escaped_dash_dash,
    script_double_escaped_less_than,
    script_double_escape_end,
    before_attribute_name,
    attribute_name,
    after_attribute_name,
    before_attribute_value,
    attribute_value_double,
    attribute_value_single,
    attribute_value_unquoted,
    after_attribute_value_quoted,
    self_closing_start_tag,
    bogus_comment,
    markup_declaration_open,
    comment_start,
    comment_start_dash,
    comment,
    comment_less_than,
    comment_less_than_bang,
    comment_less_than_bang_dash,
    comment_less_than_bang_dash_dash,
    comment_end_dash,
    comment_end,
    comment_end_bang,
    doctype,
    cdata_section,
};

// Copies the committed attributes plus the slot at count_, which holds an attribute still being
// read, and leaves out spare slots past it; the min covers a tag with no slot at count_ yet, such
// as a new tag with count_ 0 and no slots.
Tag::Tag(const Tag& other)
    : name(other.name),
      self_closing(other.self_closing),
      slots_(other.slots_.begin(),
             other.slots_.begin() +
                 static_cast<std::ptrdiff_t>(std::min(other.slots_.size(), other.count_ + 1))),
      count_(other.count_) {}

// Trims the same way as the copy constructor; the self check matters because vector assign must
// not be given iterators into the vector it replaces.
Tag& Tag::operator=(const Tag& other) {
    if (this == &other) return *this;
    name = other.name;
    self_closing = other.self_closing;
    count_ = other.count_;
    slots_.assign(other.slots_.begin(),
                  other.slots_.begin() +
                      static_cast<std::ptrdiff_t>(std::min(other.slots_.size(), other.count_ + 1)));
    return *this;
}

// Returns the value of the first attribute in attributes() whose name equals name exactly, or null
// when none does. ASCII letters in names are lowercased by the tokenizer, so name must be
// lowercase to match. The pointer points into the tag's slots.
const std::string* Tag::attribute(std::string_view name) const {
    for (const Attribute& a : attributes()) {
        if (a.name == name) return &a.value;
    }
    return nullptr;
}

// Maps an element name to the text state its content must be read in, or nothing when the content
// is ordinary markup; the match is exact, so the name must already be lowercase. Example:
// "textarea" gives rcdata, where character references are still decoded, while "style" gives
// rawtext, where they are not.
std::optional<TextState> text_state_after(std::string_view name) {
    if (name == "script") return TextState::script_data;
    if (name == "title" || name == "textarea") return TextState::rcdata;
    if (name == "style" || name == "iframe" || name == "noembed" || name == "noframes" ||
        name == "noscript" || name == "xmp") {
        return TextState::rawtext;
    }
    if (name == "plaintext") return TextState::plaintext;
    return std::nullopt;
}

namespace {

// Returned by the at helpers past the end; as -1 it equals no byte value from 0 to 255 and passes
// no character class test.
constexpr int kEof = -1;
// The stop request is polled after this many steps, or once reading has moved this many bytes past
// the last poll, whichever comes first.
constexpr unsigned kStepsBetweenStopChecks = 4096;
constexpr std::size_t kBytesBetweenStopChecks = 32 * 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Given as the tag of every text, comment and doctype token, so a token's tag pointer is never
// null.
const Tag kNoTag;

bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
// The blanks of the tokenizer; "\r" is left out because the at helpers turn it into "\n" before
// this test sees it.
bool is_space(int c) {
    return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
// A character that starts an attribute name and is read as itself ("=" and NUL start one too, in
// other ways).
bool starts_plain_name(char c) {
    // The test runs on raw bytes, so "\r" is excluded by hand: it reads as a line end, which is a
    // blank and starts no name.
    return !is_space(static_cast<unsigned char>(c)) && c != '/' && c != '>' && c != '=' &&
           c != '\r' && c != '\0';
}
// ASCII-only case folding. Bytes of multibyte UTF-8 lie outside 'A' to 'Z', whether passed as
// unsigned values or as negative chars, and come back unchanged.
char lower(int c) {
    return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

// Numeric references to these C1 code points mean the windows-1252 character of that byte.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
};

// The input stream of invalid UTF-8: invalid sequences replaced, "\r\n" and "\r" turned into
// "\n".
std::string preprocess(std::string_view input) {
    // Only called for input that fails utf8_valid, so valid input is never copied; the result
    // holds no "\r" at all.
    std::string out;
    out.reserve(input.size());
    std::size_t i = 0;
    while (i < input.size()) {
        auto c = static_cast<unsigned char>(input[i]);
        if (c < 0x80) {
            if (c == '\r') {
                out += '\n';
                // A "\r\n" pair becomes one line end: the "\n" is skipped here and the "\r" by the
                // shared ++i below.
                if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Non-ASCII: a valid sequence is copied as it is, and an invalid one becomes a single
        // kReplacement and is skipped by the length utf8_next reports.
        core::Utf8Sequence seq = core::utf8_next(input.substr(i));
        if (seq.valid) {
            out.append(input.substr(i, seq.length));
        } else {
            out += kReplacement;
        }
        i += seq.length;
    }
    return out;
}

// The characters that end a run of plain characters in a state; "\r" always does, since the
// input stream turns it into "\n".
struct Stops {
    // Indexed by byte value; every entry starts false.
    bool stop[256] = {};
    // Usable at compile time, so each table below is built with no run-time setup. A NUL stop has
    // to be given with an explicit length, since a string_view made from a plain literal would end
    // at the NUL.
    constexpr explicit Stops(std::string_view chars) {
        stop[static_cast<unsigned char>('\r')] = true;
        for (char c : chars) stop[static_cast<unsigned char>(c)] = true;
    }
};
// Data text stops at "<" and "&" only. NUL passes through as ordinary text there, while the other
// text states stop on it and write kReplacement in its place.
constexpr Stops kDataStops{"<&"};
constexpr Stops kRcdataStops{std::string_view("<&\0", 3)};
constexpr Stops kRawStops{std::string_view("<\0", 2)};
constexpr Stops kPlaintextStops{std::string_view("\0", 1)};
constexpr Stops kDoubleQuotedStops{std::string_view("\"&\0", 3)};
constexpr Stops kSingleQuotedStops{std::string_view("'&\0", 3)};
constexpr Stops kBogusCommentStops{std::string_view(">\0", 2)};
constexpr Stops kCommentStops{std::string_view("<-\0", 3)};
constexpr Stops kCdataStops{"]\r"};
// Quotes, "<" and "`" are no stops in the name and unquoted value tables, so they are kept in the
// name or value as read.
constexpr Stops kAttributeNameStops{std::string_view("\t\n\f /=>\0", 8)};
constexpr Stops kUnquotedValueStops{std::string_view("\t\n\f &>\0", 7)};

// The end of a run of characters that are no stops, at most kLongestRun of them, so that each step
// reads a bounded part of the input. A run cut short ends before a character that is no stop:
// the state reads on from there in its next step.
constexpr std::size_t kLongestRun = 16 * 1024;

// Example: with kDataStops, input "ab<c" and from 0, the scan ends at 2, on the "<". With 40000
// plain bytes it ends at 16384, and cut_short then reports the cut.
std::size_t run_end(std::string_view in, std::size_t from, const Stops& stops) {
    const std::size_t end = std::min(in.size(), from + kLongestRun);
    while (from < end && !stops.stop[static_cast<unsigned char>(in[from])]) ++from;
    return from;
}

// True when run_end stopped at the length cap rather than at a stop or at the end of the input;
// the callers then end the step and let the same state go on. A cap that lands exactly on a stop
// counts as a real stop.
bool cut_short(std::string_view in, std::size_t at, const Stops& stops) {
    return at < in.size() && !stops.stop[static_cast<unsigned char>(in[at])];
}

}  // namespace

// Valid input is only viewed, so the caller's buffer must outlive the tokenizer; otherwise input_
// views the preprocessed copy, which owned_ keeps alive. Either way reading starts in data, and
// the token's tag is kNoTag.
Tokenizer::Tokenizer(std::string_view input) : state_(static_cast<int>(State::data)) {
    token_.tag = &kNoTag;
    if (utf8_valid(input)) {
        input_ = input;
    } else {
        owned_ = std::make_shared<const std::string>(preprocess(input));
        input_ = *owned_;
    }
}

bool Tokenizer::in_data_state() const {
    return state_ == static_cast<int>(State::data);
}

// Sets the state the next run starts in. It must be called after next has handed out the start tag
// and before the following call, because emit_tag puts the machine back in data when the tag is
// ready, and nothing else in the shown code reaches these four states.
void Tokenizer::switch_to(TextState state) {
    switch (state) {
        case TextState::data:
            state_ = static_cast<int>(State::data);
            break;
        case TextState::rcdata:
            state_ = static_cast<int>(State::rcdata);
            break;
        case TextState::rawtext:
            state_ = static_cast<int>(State::rawtext);
            break;
        case TextState::script_data:
            state_ = static_cast<int>(State::script_data);
            break;
        case TextState::plaintext:
            state_ = static_cast<int>(State::plaintext);
            break;
    }
}

// Gives the next token, or null once the input is exhausted or a stop has ended reading. The
// returned pointer is token_ itself, and its text and tag refer to member buffers, so a token must
// be used or copied before the following call. Example: for "a<b>c" the calls give text "a", start
// tag b, text "c", then null.
const Token* Tokenizer::next() {
    // Text handed out last time is cleared only now, once the caller is done with it.
    if (text_out_) {
        text_.clear();
        text_out_ = false;
    }
    if (handed_out_) {
        // Not carried along: a copy made from here on needs nothing of them.
        comment_.clear();
        doctype_.clear();
        handed_out_ = false;
    }
    while (true) {
        // A ready token waits behind any text gathered before it, so text comes out in source
        // order; ready_ stays set for the following call, which then hands out the token.
        if (ready_ != Ready::none) {
            if (!text_.empty()) {
                token_ = Token{TokenKind::text, &kNoTag, text_};
                text_out_ = true;
                boundary_ = false;
                return &token_;
            }
            switch (ready_) {
                case Ready::tag:
                    // End tags arrive here with no attributes and no self-closing flag, as
                    // emit_tag clears them.
                    token_ = Token{tag_kind_, &tag_, {}};
                    break;
                case Ready::comment:
                    token_ = Token{TokenKind::comment, &kNoTag, comment_};
                    handed_out_ = true;
                    break;
                case Ready::doctype:
                    token_ = Token{TokenKind::doctype, &kNoTag, doctype_};
                    handed_out_ = true;
                    break;
                case Ready::none:
                    break;
            }
            ready_ = Ready::none;
            // boundary_ is true only right after a tag, comment or doctype is handed out, and
            // false after text.
            boundary_ = true;
            return &token_;
        }
        // At the end, leftover text goes out once; the following call finds text_ cleared and
        // returns null, and so does every call after it.
        if (done_) {
            boundary_ = false;
            if (text_.empty()) return nullptr;
            token_ = Token{TokenKind::text, &kNoTag, text_};
            text_out_ = true;
            return &token_;
        }
        // run returns only once a token is ready or done_ is set, so the next pass of this loop
        // ends in one of the branches above.
        run();
    }
}

// A "\r" of the input, alone or before "\n", is one line end of the input stream.
void Tokenizer::add_line_end(std::string& out) {
    // Called with pos_ on a "\r": writes one "\n" and moves past the "\r" and any "\n" right after
    // it.
    out += '\n';
    ++pos_;
    if (pos_ < input_.size() && input_[pos_] == '\n') ++pos_;
}

bool Tokenizer::appropriate_end_tag() const {
    // An end tag in raw text closes it only when its name matches the last start tag emitted;
    // before any start tag none matches, so "</x>" there stays text.
    return !last_start_tag_.empty() && tag_.name == last_start_tag_;
}

Attribute& Tokenizer::attr() {
    // The slot of the attribute being read, just past the committed ones; start_attribute makes
    // sure it exists before an attribute is read into it.
    return tag_.slots_[tag_.count_];
}

// A tag has few attributes as a rule: each name is compared with those before it. Past that the
// check waits for the end of the tag, where one sort finds every repeat, so that no tag costs more
// than n log n comparisons however many names it has.
constexpr std::size_t kNamesComparedAtOnce = 16;

void Tokenizer::finish_attribute_name() {
    // Marks the attribute just named as one to drop when the wanted_ filter is set and rejects it,
    // or when a committed attribute already has the name. Names are compared here only while fewer
    // than kNamesComparedAtOnce are committed: with 16 kept, the 17th name skips the loop even
    // when it repeats the first, and is left for drop_repeated_attributes.
    const std::string& name = attr().name;
    // An attribute nobody reads is dropped as a repeated one is, value and all.
    attribute_duplicate_ = wanted_ && !wanted_(name);
    if (attribute_duplicate_ || tag_.count_ >= kNamesComparedAtOnce) return;
    for (const Attribute& a : tag_.attributes()) {
        // work_ grows by one for each name compared.
        ++work_;
        if (a.name == name) {
            attribute_duplicate_ = true;
            return;
        }
    }
}

// The attribute being read becomes part of the tag unless its name was taken.
void Tokenizer::commit_attribute() {
    // Committing only counts the slot in. A dropped attribute's slot stays at count_ and is
    // cleared and reused by the next start_attribute.
    if (attribute_open_ && !attribute_duplicate_) ++tag_.count_;
    attribute_open_ = false;
}

// Keeps the first attribute of each name, in source order.
void Tokenizer::drop_repeated_attributes() {
    // Sorting indices by name and then by index puts the first occurrence of each name ahead of
    // its repeats, so every entry equal to the one before it is a later repeat. Example: names a,
    // a, b sort to 0, 1, 2; index 1 is dropped, and the pass below swaps b into slot 1, giving a,
    // b with the dropped a left in slot 2.
    const std::size_t count = tag_.count_;
    // scratch_ keeps these buffers between tags, so their room is reused.
    std::vector<std::uint32_t>& order = scratch_.order;
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    const std::vector<Attribute>& slots = tag_.slots_;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        ++work_;
        const int by_name = slots[a].name.compare(slots[b].name);
        return by_name != 0 ? by_name < 0 : a < b;
    });
    std::vector<bool>& drop = scratch_.drop;
    drop.assign(count, false);
    bool any = false;
    for (std::size_t k = 1; k < count; ++k) {
        ++work_;
        if (slots[order[k]].name == slots[order[k - 1]].name) {
            drop[order[k]] = true;
            any = true;
        }
    }
    if (!any) return;
    // The dropped slots move behind the kept ones, their room kept for the next tags.
    std::size_t kept = 0;
    // Walking in index order keeps the surviving attributes in source order.
    for (std::size_t i = 0; i < count; ++i) {
        if (drop[i]) continue;
        if (i != kept) {
            ++work_;
            std::swap(tag_.slots_[kept], tag_.slots_[i]);
        }
        ++kept;
    }
    tag_.count_ = kept;
}

// Finishes the tag being read: commits its last attribute, for a start tag drops repeats the
// per-name check left and records the name appropriate_end_tag matches against, and sends the
// state back to data. An end tag is handed out with no attributes and no self-closing flag.
void Tokenizer::emit_tag() {
    commit_attribute();
    if (tag_kind_ == TokenKind::start_tag) {
        // With at most kNamesComparedAtOnce attributes, every name was already checked in
        // finish_attribute_name, so the sort runs only past that.
        if (tag_.count_ > kNamesComparedAtOnce) drop_repeated_attributes();
        last_start_tag_ = tag_.name;
    } else {
        tag_.count_ = 0;
        tag_.self_closing = false;
    }
    ready_ = Ready::tag;
    state_ = static_cast<int>(State::data);
}

void Tokenizer::emit_comment() {
    // Only marks the comment ready; the callers set the next state or done_ themselves.
    ready_ = Ready::comment;
}

// Reads a character reference at pos_ (just after "&") for the state in return_state_.
void Tokenizer::consume_character_reference() {
    // The return state picks the buffer: the value of the attribute being read, or text_ for data
    // and rcdata. When nothing matches, pos_ stays just after the "&", so the characters after it
    // are read again as ordinary input.
    const int ret = return_state_;
    const bool in_attribute = ret == static_cast<int>(State::attribute_value_double) ||
                              ret == static_cast<int>(State::attribute_value_single) ||
                              ret == static_cast<int>(State::attribute_value_unquoted);
    std::string& out = in_attribute ? attr().value : text_;
    const std::string_view in = input_;
    auto at = [&](std::size_t i) -> int {
        if (i >= in.size()) return kEof;
        return in[i] == '\r' ? '\n' : static_cast<unsigned char>(in[i]);
    };

    // Named references need a letter or digit first. pos_ then moves by the length of the matched
    // name, which ends in ";" when the source had one.
    if (is_ascii_alnum(at(pos_))) {
        const NamedReference* ref = longest_named_reference(in.substr(pos_));
        if (!ref) {
            out += '&';
            return;
        }
        std::size_t after = pos_ + ref->name.size();
        // Example: a match without ";" that is followed by "=" or by a letter or digit keeps "&"
        // and the matched text as written, while the same match followed by a blank is replaced.
        if (in_attribute && ref->name.back() != ';' &&
            (at(after) == '=' || is_ascii_alnum(at(after)))) {
            // Legacy rule: "&copy=1" inside an attribute stays as written.
            out += '&';
            out.append(ref->name);
        } else {
            out.append(ref->replacement);
        }
        pos_ = after;
        return;
    }
    if (at(pos_) != '#') {
        out += '&';
        return;
    }
    std::size_t i = pos_ + 1;
    bool hex = false;
    // Example: "&#x41;" reads the hex digits 4 and 1, giving value 0x41, takes the ";" and appends
    // "A".
    if (at(i) == 'x' || at(i) == 'X') {
        hex = true;
        ++i;
    }
    std::size_t digits_start = i;
    std::uint32_t value = 0;
    while (hex ? is_ascii_hex(at(i)) : is_ascii_digit(at(i))) {
        int c = at(i);
        int digit = is_ascii_digit(c) ? c - '0' : (lower(c) - 'a' + 10);
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
        ++i;
    }
    if (i == digits_start) {
        // No digits: "&#" or "&#x" is text; reading goes on after the "&".
        out += '&';
        return;
    }
    // The ";" is optional: "&#65x" still decodes, leaving "x" to be read next.
    if (at(i) == ';') ++i;
    pos_ = i;
    char32_t c = value;
    // Zero, values past the Unicode range and surrogates become U+FFFD; values from 0x80 to 0x9F
    // are looked up in kC1Replacements instead.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
    } else if (c >= 0x80 && c <= 0x9F) {
        c = kC1Replacements[c - 0x80];
    }
    append_utf8(out, c);
}

// Steps the state machine from pos_ until a token is ready, the input ends or a stop is requested.
// Each step reads at most one character or one run, and a state that meets a character it doesn't
// handle often switches without moving pos_, so the next step reads that character again in the
// new state. All state lives in members, so the next call picks up where this one stopped.
void Tokenizer::run() {
    const std::string_view in = input_;
    const std::size_t n = in.size();
    // A "\r" reads as the "\n" it stands for; the "\r" of "\r\n" is skipped below.
    auto at = [&](std::size_t i) -> int {
        if (i >= n) return kEof;
        return in[i] == '\r' ? '\n' : static_cast<unsigned char>(in[i]);
    };
    auto go = [&](State s) { state_ = static_cast<int>(s); };
    auto st = [&] { return static_cast<State>(state_); };

    // Resets the reused tag; slots past count_ keep their strings for later attributes. The first
    // letter of the name is not consumed by the callers, as tag_name reads it.
    auto start_tag = [&](TokenKind kind) {
        tag_kind_ = kind;
        tag_.name.clear();
        tag_.count_ = 0;
        tag_.self_closing = false;
        attribute_open_ = false;
    };
    // Commits the attribute before it, then grows the slot vector only when no spare slot is left,
    // so a tag's attributes reuse slots and string capacity from earlier tags.
    auto start_attribute = [&] {
        commit_attribute();
        if (tag_.slots_.size() <= tag_.count_) tag_.slots_.emplace_back();
        attr().name.clear();
        attr().value.clear();
        attribute_open_ = true;
        attribute_duplicate_ = false;
    };
    auto eof_in_tag = [&] {
        // A tag cut off by the end of the input is dropped.
        tag_.name.clear();
        tag_.count_ = 0;
        tag_.self_closing = false;
        attribute_open_ = false;
        done_ = true;
    };
    // The raw states' "anything else" after "</" and a partial name.
    auto raw_end_tag_name = [&](State text_state) {
        // tag_.name collects the lowercased letters for matching and temp_ the letters as written,
        // so a name that does not close the element goes back into the text unchanged. Example:
        // inside a title, "</Tit>" leaves the text "</Tit", and the ">" is read again as text.
        int c = at(pos_);
        if (is_space(c) && appropriate_end_tag()) {
            ++pos_;
            go(State::before_attribute_name);
            return;
        }
        if (c == '/' && appropriate_end_tag()) {
            ++pos_;
            go(State::self_closing_start_tag);
            return;
        }
        if (c == '>' && appropriate_end_tag()) {
            ++pos_;
            emit_tag();
            return;
        }
        if (is_ascii_alpha(c)) {
            tag_.name += lower(c);
            temp_ += static_cast<char>(c);
            ++pos_;
            return;
        }
        text_ += "</";
        text_ += temp_;
        go(text_state);
    };
    auto raw_end_tag_open = [&](State name_state, State text_state) {
        // Only a letter can begin the end tag; it is left for the name state to read.
        if (is_ascii_alpha(at(pos_))) {
            start_tag(TokenKind::end_tag);
            go(name_state);
        } else {
            text_ += "</";
            go(text_state);
        }
    };
    auto raw_less_than = [&](State open_state, State text_state) {
        // Called with pos_ just after a "<" that the text state consumed; the "<" goes back into
        // the text unless "/" follows.
        if (at(pos_) == '/') {
            ++pos_;
            temp_.clear();
            go(open_state);
        } else {
            text_ += '<';
            go(text_state);
        }
    };

    // Each pass is one step; the loop ends once a step sets ready_ or done_, or on a stop request.
    while (ready_ == Ready::none && !done_) {
        ++work_;
        // A step reads one character or a run of at most kLongestRun: the stop is seen within a
        // few thousand steps or some tens of kilobytes, wherever the reading stands.
        if (stop_countdown_-- == 0 || pos_ >= stop_check_at_) {
            // After a poll at pos_ 0, steps that each read a full run of 16384 bytes bring the
            // next poll on the third step, at pos_ 32768, while steps of one character each reach
            // the countdown after about 4096 steps, long before the byte limit.
            stop_countdown_ = kStepsBetweenStopChecks;
            stop_check_at_ = pos_ + kBytesBetweenStopChecks;
            if (stop_.stop_requested()) {
                // stopped_ tells a stop apart from the end of the input; done_ makes next hand out
                // the text gathered so far and then return null.
                stopped_ = true;
                done_ = true;
                break;
            }
        }
        if (pos_ + 1 < n && in[pos_] == '\r' && in[pos_ + 1] == '\n') ++pos_;
        int c = at(pos_);
        switch (st()) {
            case State::data: {
                // Example: "ab&amp;c" appends "ab" in one run, then consumes the "&" and the
                // reference; "c" comes in the following step.
                std::size_t stop = run_end(in, pos_, kDataStops);
                text_.append(in.substr(pos_, stop - pos_));
                pos_ = stop;
                // A cut run leaves the next byte unread; the same state continues in the next
                // step.
                if (cut_short(in, pos_, kDataStops)) break;
                if (pos_ >= n) {
                    done_ = true;
                } else if (in[pos_] == '\r') {
                    add_line_end(text_);
                } else if (in[pos_] == '&') {
                    ++pos_;
                    return_state_ = static_cast<int>(State::data);
                    consume_character_reference();
                } else {
                    ++pos_;
                    go(State::tag_open);
                }
                break;
            }
            case State::rcdata:
            case State::rawtext:
            case State::script_data:
            case State::plaintext: {
                // These four share the run logic with their own stop tables: only rcdata stops on
                // "&", so only it decodes references, and plaintext never stops on "<", so it
                // never leaves its state.
                const State self = st();
                const Stops& stops = self == State::rcdata      ? kRcdataStops
                                     : self == State::plaintext ? kPlaintextStops
                                                                : kRawStops;
                std::size_t stop = run_end(in, pos_, stops);
                text_.append(in.substr(pos_, stop - pos_));
                pos_ = stop;
                if (cut_short(in, pos_, stops)) break;
                if (pos_ >= n) {
                    done_ = true;
                    break;
                }
                if (in[pos_] == '\r') {
                    add_line_end(text_);
                    break;
                }
                char d = in[pos_++];
                if (d == '\0') {
                    text_ += kReplacement;
                } else if (d == '&') {
                    return_state_ = static_cast<int>(State::rcdata);
                    consume_character_reference();
                } else if (self == State::rcdata) {
                    go(State::rcdata_less_than);
                } else if (self == State::rawtext) {
                    go(State::rawtext_less_than);
                } else {
                    go(State::script_less_than);
                }
                break;
            }
            case State::tag_open:
                // Entered after the "<" was consumed. A letter starts a start tag without being
                // consumed, and "<?" starts a bogus comment that keeps the "?"; anything else puts
                // "<" back in the text and is read again in data. Example: "a < b" gives the text
                // "a < b".
                if (c == '!') {
                    ++pos_;
                    go(State::markup_declaration_open);
                } else if (c == '/') {
                    ++pos_;
                    go(State::end_tag_open);
                } else if (is_ascii_alpha(c)) {
                    start_tag(TokenKind::start_tag);
                    go(State::tag_name);
                } else if (c == '?') {
                    comment_.clear();
                    go(State::bogus_comment);
                } else {
                    text_ += '<';
                    go(State::data);
                }
                break;
            case State::end_tag_open:
                // "</>" is dropped without a trace, "</" at the very end stays as text, and "</"
                // before any other non-letter opens a bogus comment that starts with that
                // character.
                if (is_ascii_alpha(c)) {
                    start_tag(TokenKind::end_tag);
                    go(State::tag_name);
                } else if (c == '>') {
                    ++pos_;
                    go(State::data);
                } else if (c == kEof) {
                    text_ += "</";
                    done_ = true;
                } else {
                    comment_.clear();
                    go(State::bogus_comment);
                }
                break;
            case State::tag_name:
                // Example: "<DIV class" collects the name "div" and leaves at the blank for the
                // attributes.
                if (is_space(c)) {
                    ++pos_;
                    go(State::before_attribute_name);
                } else if (c == '/') {
                    ++pos_;
                    go(State::self_closing_start_tag);
                } else if (c == '>') {
                    ++pos_;
                    emit_tag();
                } else if (c == kEof) {
                    eof_in_tag();
                } else if (c == 0) {
                    ++pos_;
                    tag_.name += kReplacement;
                } else {
                    ++pos_;
                    tag_.name += lower(c);
                }
                break;
            case State::rcdata_less_than:
                raw_less_than(State::rcdata_end_tag_open, State::rcdata);
                break;
            case State::rcdata_end_tag_open:
                raw_end_tag_open(State::rcdata_end_tag_name, State::rcdata);
                break;
            case State::rcdata_end_tag_name:
                raw_end_tag_name(State::rcdata);
                break;
            case State::rawtext_less_than:
                raw_less_than(State::rawtext_end_tag_open, State::rawtext);
                break;
            case State::rawtext_end_tag_open:
                raw_end_tag_open(State::rawtext_end_tag_name, State::rawtext);
                break;
            case State::rawtext_end_tag_name:
                raw_end_tag_name(State::rawtext);
                break;
            case State::script_less_than:
                // "<!" may begin an escaped "<!--" section; both characters are already in the
                // text, and the dashes are checked next.
                if (c == '/') {
                    ++pos_;
                    temp_.clear();
                    go(State::script_end_tag_open);
                } else if (c == '!') {
                    ++pos_;
                    text_ += "<!";
                    go(State::script_escape_start);
                } else {
                    text_ += '<';
                    go(State::script_data);
                }
                break;
            case State::script_end_tag_open:
                raw_end_tag_open(State::script_end_tag_name, State::script_data);
                break;
            case State::script_end_tag_name:
                raw_end_tag_name(State::script_data);
                break;
            case State::script_escape_start:
                if (c == '-') {
                    ++pos_;
                    text_ += '-';
                    go(State::script_escape_start_dash);
                } else {
                    go(State::script_data);
                }
                break;
            case State::script_escape_start_dash:
                // A second dash goes straight to the dash-dash state, so "<!-->" is closed at once
                // by its ">".
                if (c == '-') {
                    ++pos_;
                    text_ += '-';
                    go(State::script_escaped_dash_dash);
                } else {
                    go(State::script_data);
                }
                break;
            case State::script_escaped:
            case State::script_escaped_dash:
            case State::script_escaped_dash_dash: {
                // One character per step. Dashes build up to the dash-dash state, where ">" ends
                // the escape, and any other character drops back to script_escaped. The "<" is not
                // written here but by script_escaped_less_than, which may turn it into an end tag.
                const State self = st();
                if (c == kEof) {
                    done_ = true;
                } else if (c == '-') {
                    ++pos_;
                    text_ += '-';
                    go(self == State::script_escaped ? State::script_escaped_dash
                                                     : State::script_escaped_dash_dash);
                } else if (c == '<') {
                    ++pos_;
                    go(State::script_escaped_less_than);
                } else if (c == '>' && self == State::script_escaped_dash_dash) {
                    ++pos_;
                    text_ += '>';
                    go(State::script_data);
                } else if (c == 0) {
                    ++pos_;
                    text_ += kReplacement;
                    go(State::script_escaped);
                } else {
                    ++pos_;
                    text_ += static_cast<char>(c);
                    go(State::script_escaped);
                }
                break;
            }
            case State::script_escaped_less_than:
                // A letter after "<" may begin "<script", which switches to double escaped; temp_
                // collects the word, and the letter itself is left for the next state.
                if (c == '/') {
                    ++pos_;
                    temp_.clear();
                    go(State::script_escaped_end_tag_open);
                } else if (is_ascii_alpha(c)) {
                    temp_.clear();
                    text_ += '<';
                    go(State::script_double_escape_start);
                } else {
                    text_ += '<';
                    go(State::script_escaped);
                }
                break;
            case State::script_escaped_end_tag_open:
                raw_end_tag_open(State::script_escaped_end_tag_name, State::script_escaped);
                break;
            case State::script_escaped_end_tag_name:
                raw_end_tag_name(State::script_escaped);
                break;
            case State::script_double_escape_start:
            case State::script_double_escape_end: {
                // temp_ gathers the lowercased letters, and the first blank, "/" or ">" decides:
                // "script" switches between escaped and double escaped, and any other word stays
                // in the state it came from. Example: inside "<!--", "<script>" enters double
                // escaped, and a later "</script>" there leaves it.
                const bool starting = st() == State::script_double_escape_start;
                if (is_space(c) || c == '/' || c == '>') {
                    ++pos_;
                    bool script = temp_ == "script";
                    if (starting) {
                        go(script ? State::script_double_escaped : State::script_escaped);
                    } else {
                        go(script ? State::script_escaped : State::script_double_escaped);
                    }
                    text_ += static_cast<char>(c);
                } else if (is_ascii_alpha(c)) {
                    ++pos_;
                    temp_ += lower(c);
                    text_ += static_cast<char>(c);
                } else {
                    go(starting ? State::script_escaped : State::script_double_escaped);
                }
                break;
            }
            case State::script_double_escaped:
            case State::script_double_escaped_dash:
            case State::script_double_escaped_dash_dash: {
                // Everything here is text, "<" and "</script>" included; only "-->" returns to
                // script data.
                const State self = st();
                if (c == kEof) {
                    done_ = true;
                } else if (c == '-') {
                    ++pos_;
                    text_ += '-';
                    go(self == State::script_double_escaped
                           ? State::script_double_escaped_dash
                           : State::script_double_escaped_dash_dash);
                } else if (c == '<') {
                    ++pos_;
                    text_ += '<';
                    go(State::script_double_escaped_less_than);
                } else if (c == '>' && self == State::script_double_escaped_dash_dash) {
                    ++pos_;
                    text_ += '>';
                    go(State::script_data);
                } else if (c == 0) {
                    ++pos_;
                    text_ += kReplacement;
                    go(State::script_double_escaped);
                } else {
                    ++pos_;
                    text_ += static_cast<char>(c);
                    go(State::script_double_escaped);
                }
                break;
            }
            case State::script_double_escaped_less_than:
                if (c == '/') {
                    ++pos_;
                    temp_.clear();
                    text_ += '/';
                    go(State::script_double_escape_end);
                } else {
                    go(State::script_double_escaped);
                }
                break;
            case State::before_attribute_name:
                // After the blanks, a name that starts with "=", NUL, "/", ">" or a line end is
                // left for the next step, which handles each case below.
                if (is_space(c)) {
                    ++pos_;
                    // The blanks and the start of the next name in one step, the common case.
                    while (pos_ < n && is_space(static_cast<unsigned char>(in[pos_]))) ++pos_;
                    if (pos_ < n && starts_plain_name(in[pos_])) {
                        start_attribute();
                        go(State::attribute_name);
                    }
                } else if (c == '/' || c == '>' || c == kEof) {
                    // "/", ">" and the end are read again by after_attribute_name, which handles
                    // them.
                    go(State::after_attribute_name);
                } else if (c == '=') {
                    // A name may begin with "=", which is kept as part of the name. Example: "<a
                    // =x>" gives an attribute named "=x" with an empty value.
                    ++pos_;
                    start_attribute();
                    attr().name += '=';
                    go(State::attribute_name);
                } else {
                    start_attribute();
                    go(State::attribute_name);
                }
                break;
            case State::attribute_name: {
                // Example: "Data-X=1" appends "Data-X", lowers it to "data-x" and takes the "=" in
                // the same step; only the newly appended part is lowered.
                const std::size_t stop = run_end(in, pos_, kAttributeNameStops);
                if (stop > pos_) {
                    std::string& name = attr().name;
                    const std::size_t from = name.size();
                    name.append(in.substr(pos_, stop - pos_));
                    for (std::size_t k = from; k < name.size(); ++k) name[k] = lower(name[k]);
                    pos_ = stop;
                    // The common end of a name, "=", in the same step.
                    if (pos_ < n && in[pos_] == '=') {
                        ++pos_;
                        finish_attribute_name();
                        go(State::before_attribute_value);
                    }
                    break;
                }
                // Every end of a name but "=" is read again by after_attribute_name.
                if (is_space(c) || c == '/' || c == '>' || c == kEof) {
                    finish_attribute_name();
                    go(State::after_attribute_name);
                } else if (c == '=') {
                    ++pos_;
                    finish_attribute_name();
                    go(State::before_attribute_value);
                } else if (c == 0) {
                    ++pos_;
                    attr().name += kReplacement;
                } else {
                    ++pos_;
                    attr().name += lower(c);
                }
                break;
            }
            case State::after_attribute_name:
                // Reached after a name with no "=" yet: blanks are skipped, and any other
                // character starts a new attribute, leaving the previous one with an empty value.
                // Example: "<input disabled checked>" gives two attributes with empty values.
                if (is_space(c)) {
                    ++pos_;
                } else if (c == '/') {
                    ++pos_;
                    go(State::self_closing_start_tag);
                } else if (c == '=') {
                    ++pos_;
                    go(State::before_attribute_value);
                } else if (c == '>') {
                    ++pos_;
                    emit_tag();
                } else if (c == kEof) {
                    eof_in_tag();
                } else {
                    start_attribute();
                    go(State::attribute_name);
                }
                break;
            case State::before_attribute_value:
                if (is_space(c)) {
                    ++pos_;
                } else if (c == '"') {
                    ++pos_;
                    go(State::attribute_value_double);
                } else if (c == '\'') {
                    ++pos_;
                    go(State::attribute_value_single);
                } else if (c == '>') {
                    // A ">" here ends the tag with an empty value, as in "<a href=>".
                    ++pos_;
                    emit_tag();
                } else {
                    go(State::attribute_value_unquoted);
                }
                break;
            case State::attribute_value_double:
            case State::attribute_value_single: {
                // A quote of the other kind is plain value text. A missing closing quote runs the
                // value to the end of the input, and the tag is then dropped.
                const bool double_quoted = st() == State::attribute_value_double;
                const char quote = double_quoted ? '"' : '\'';
                const Stops& stops = double_quoted ? kDoubleQuotedStops : kSingleQuotedStops;
                std::size_t stop = run_end(in, pos_, stops);
                // Runs are appended only while the attribute is kept; a dropped one's slot is
                // cleared by the next start_attribute.
                if (!attribute_duplicate_) attr().value.append(in.substr(pos_, stop - pos_));
                pos_ = stop;
                if (cut_short(in, pos_, stops)) break;
                if (pos_ >= n) {
                    eof_in_tag();
                } else if (in[pos_] == '\r') {
                    add_line_end(attr().value);
                } else if (in[pos_] == quote) {
                    ++pos_;
                    go(State::after_attribute_value_quoted);
                } else if (in[pos_] == '&') {
                    ++pos_;
                    return_state_ = state_;
                    consume_character_reference();
                } else {
                    ++pos_;
                    attr().value += kReplacement;
                }
                break;
            }
            case State::attribute_value_unquoted: {
                // Quotes, "<", "=" and "`" are kept in an unquoted value as read.
                const std::size_t stop = run_end(in, pos_, kUnquotedValueStops);
                if (stop > pos_) {
                    // The value of an attribute that is dropped is not kept either.
                    if (!attribute_duplicate_) attr().value.append(in.substr(pos_, stop - pos_));
                    pos_ = stop;
                    // The common end of a value, a blank, in the same step.
                    if (pos_ < n && is_space(static_cast<unsigned char>(in[pos_]))) {
                        ++pos_;
                        go(State::before_attribute_name);
                    }
                    break;
                }
                if (is_space(c)) {
                    ++pos_;
                    go(State::before_attribute_name);
                } else if (c == '&') {
                    ++pos_;
                    return_state_ = state_;
                    consume_character_reference();
                } else if (c == '>') {
                    ++pos_;
                    emit_tag();
                } else if (c == kEof) {
                    eof_in_tag();
                } else if (c == 0) {
                    ++pos_;
                    attr().value += kReplacement;
                } else {
                    ++pos_;
                    attr().value += static_cast<char>(c);
                }
                break;
            }
            case State::after_attribute_value_quoted:
                // A character right after the closing quote starts the next attribute without a
                // blank between them. Example: a="1"b="2" gives the attributes a and b.
                if (is_space(c)) {
                    ++pos_;
                    go(State::before_attribute_name);
                } else if (c == '/') {
                    ++pos_;
                    go(State::self_closing_start_tag);
                } else if (c == '>') {
                    ++pos_;
                    emit_tag();
                } else if (c == kEof) {
                    eof_in_tag();
                } else {
                    go(State::before_attribute_name);
                }
                break;
            case State::self_closing_start_tag:
                // A "/" not followed by ">" is ignored, and the character after it is read again
                // as the start of attribute names.
                if (c == '>') {
                    ++pos_;
                    tag_.self_closing = true;
                    emit_tag();
                } else if (c == kEof) {
                    eof_in_tag();
                } else {
                    go(State::before_attribute_name);
                }
                break;
            case State::bogus_comment: {
                // Everything up to the first ">" becomes the comment, with NUL replaced; at the
                // end of the input the comment is handed out unclosed.
                std::size_t stop = run_end(in, pos_, kBogusCommentStops);
                comment_.append(in.substr(pos_, stop - pos_));
                pos_ = stop;
                if (cut_short(in, pos_, kBogusCommentStops)) break;
                if (pos_ >= n) {
                    emit_comment();
                    done_ = true;
                } else if (in[pos_] == '\r') {
                    add_line_end(comment_);
                } else if (in[pos_] == '>') {
                    ++pos_;
                    emit_comment();
                    go(State::data);
                } else {
                    ++pos_;
                    comment_ += kReplacement;
                }
                break;
            }
            case State::markup_declaration_open: {
                // Entered with pos_ just after "<!". "--" is matched exactly, "doctype" in any
                // case, and "[CDATA[" in upper case only while cdata_ is set; starts_with_ci
                // expects a lowercase word.
                auto starts_with_ci = [&](std::string_view word) {
                    if (n - pos_ < word.size()) return false;
                    for (std::size_t k = 0; k < word.size(); ++k) {
                        if (lower(static_cast<unsigned char>(in[pos_ + k])) != word[k])
                            return false;
                    }
                    return true;
                };
                comment_.clear();
                if (in.substr(pos_, 2) == "--") {
                    pos_ += 2;
                    go(State::comment_start);
                } else if (starts_with_ci("doctype")) {
                    pos_ += 7;
                    go(State::doctype);
                } else if (cdata_ && in.substr(pos_, 7) == "[CDATA[") {
                    pos_ += 7;
                    go(State::cdata_section);
                } else {
                    // CDATA sections exist only in foreign content; elsewhere "[CDATA[" begins a
                    // bogus comment like any other "<!".
                    go(State::bogus_comment);
                }
                break;
            }
            case State::cdata_section: {
                // The section's content joins text_ unchanged, with no references decoded. A "]"
                // not followed by "]>" is text, and the bytes after it are read again.
                std::size_t stop = run_end(in, pos_, kCdataStops);
                text_.append(in.substr(pos_, stop - pos_));
                pos_ = stop;
                if (cut_short(in, pos_, kCdataStops)) break;
                if (pos_ >= n) {
                    done_ = true;
                } else if (in[pos_] == '\r') {
                    add_line_end(text_);
                } else if (in.substr(pos_, 3) == "]]>") {
                    pos_ += 3;
                    go(State::data);
                } else {
                    text_ += ']';
                    ++pos_;
                }
                break;
            }
            case State::comment_start:
                // "<!-->" and "<!--->" end at once with an empty comment; anything else is read
                // again in the comment state, which also handles the end of the input.
                if (c == '-') {
                    ++pos_;
                    go(State::comment_start_dash);
                } else if (c == '>') {
                    ++pos_;
                    emit_comment();
                    go(State::data);
                } else {
                    go(State::comment);
                }
                break;
            case State::comment_start_dash:
                if (c == '-') {
                    ++pos_;
                    go(State::comment_end);
                } else if (c == '>') {
                    ++pos_;
                    emit_comment();
                    go(State::data);
                } else if (c == kEof) {
                    emit_comment();
                    done_ = true;
                } else {
                    comment_ += '-';
                    go(State::comment);
                }
                break;
            case State::comment: {
                // Only "<", "-", NUL and a line end need a step of their own; every other byte
                // goes in with the run.
                std::size_t stop = run_end(in, pos_, kCommentStops);
                comment_.append(in.substr(pos_, stop - pos_));
                pos_ = stop;
                if (cut_short(in, pos_, kCommentStops)) break;
                if (pos_ >= n) {
                    emit_comment();
                    done_ = true;
                } else if (in[pos_] == '\r') {
                    add_line_end(comment_);
                } else if (in[pos_] == '<') {
                    ++pos_;
                    comment_ += '<';
                    go(State::comment_less_than);
                } else if (in[pos_] == '-') {
                    ++pos_;
                    go(State::comment_end_dash);
                } else {
                    ++pos_;
                    comment_ += kReplacement;
                }
                break;
            }
            case State::comment_less_than:
                // These states only watch for "<!--" inside a comment; the characters seen are
                // kept in the comment, and reading goes on.
                if (c == '!') {
                    ++pos_;
                    comment_ += '!';
                    go(State::comment_less_than_bang);
                } else if (c == '<') {
                    ++pos_;
                    comment_ += '<';
                } else {
                    go(State::comment);
                }
                break;
            case State::comment_less_than_bang:
                if (c == '-') {
                    ++pos_;
                    go(State::comment_less_than_bang_dash);
                } else {
                    go(State::comment);
                }
                break;
            case State::comment_less_than_bang_dash:
                if (c == '-') {
                    ++pos_;
                    go(State::comment_less_than_bang_dash_dash);
                } else {
                    go(State::comment_end_dash);
                }
                break;
            case State::comment_less_than_bang_dash_dash:
                // The "--" of the inner "<!--" is treated as a possible end of the comment, so
                // "<!-- a <!-->" ends at its ">".
                go(State::comment_end);
                break;
            case State::comment_end_dash:
                if (c == '-') {
                    ++pos_;
                    go(State::comment_end);
                } else if (c == kEof) {
                    emit_comment();
                    done_ = true;
                } else {
                    comment_ += '-';
                    go(State::comment);
                }
                break;
            case State::comment_end:
                // Extra dashes are kept one at a time: "<!-- x --->" gives the comment " x -".
                if (c == '>') {
                    ++pos_;
                    emit_comment();
                    go(State::data);
                } else if (c == '!') {
                    ++pos_;
                    go(State::comment_end_bang);
                } else if (c == '-') {
                    ++pos_;
                    comment_ += '-';
                } else if (c == kEof) {
                    emit_comment();
                    done_ = true;
                } else {
                    comment_ += "--";
                    go(State::comment);
                }
                break;
            case State::comment_end_bang:
                // "--!>" also closes a comment; otherwise "--!" is put back into the comment text.
                if (c == '-') {
                    ++pos_;
                    comment_ += "--!";
                    go(State::comment_end_dash);
                } else if (c == '>') {
                    ++pos_;
                    emit_comment();
                    go(State::data);
                } else if (c == kEof) {
                    emit_comment();
                    done_ = true;
                } else {
                    comment_ += "--!";
                    go(State::comment);
                }
                break;
            case State::doctype: {
                // Every doctype state ends at the first ">"; only the name is kept.
                std::size_t stop = pos_;
                while (stop < n && in[stop] != '>') ++stop;
                std::string_view body = in.substr(pos_, stop - pos_);
                // "\r" is the line end it stands for, so white space too.
                auto blank = [](char b) {
                    return is_space(static_cast<unsigned char>(b)) || b == '\r';
                };
                // Example: "<!DOCTYPE HTML PUBLIC "x">" skips the blank after "doctype", keeps the
                // name "html" and drops the rest up to the ">".
                std::size_t k = 0;
                while (k < body.size() && blank(body[k])) ++k;
                doctype_.clear();
                while (k < body.size() && !blank(body[k])) {
                    if (body[k] == '\0') {
                        doctype_ += kReplacement;
                    } else {
                        doctype_ += lower(static_cast<unsigned char>(body[k]));
                    }
                    ++k;
                }
                // Without a ">" the whole rest of the input is the doctype, and reading ends once
                // it is handed out.
                pos_ = stop < n ? stop + 1 : n;
                ready_ = Ready::doctype;
                if (stop >= n) done_ = true;
                go(State::data);
                break;
            }
        }
    }
}

}  // namespace lumarth::mail::html
