#pragma once

// The HTML tokenizer of the WHATWG parsing algorithm, without the tree builder: the caller plays
// the tree builder's parts that change how the rest is read, by switching the text state after
// a start tag (script data after <script>, raw text after <style>, and so on) and by allowing
// CDATA sections where SVG or MathML is the current node. Used by the one reading of a message's
// HTML that feeds the sanitiser's tree, the link and picture analysis and the text (read.h).
// Unless allowed, `<![CDATA[` reads as a bogus comment, as in HTML content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::mail::html {

struct Attribute {
    std::string name;  // ASCII lower case
    std::string value;
};

class Tag {
public:
    Tag() = default;
    // A copy takes this tag's attributes (and the one being read), not every slot kept for reuse.
    Tag(const Tag& other);
    Tag& operator=(const Tag& other);
    Tag(Tag&&) = default;
    Tag& operator=(Tag&&) = default;

    std::string name;  // ASCII lower case
    bool self_closing = false;

    // In source order; a repeated name keeps only its first occurrence, as browsers do.
    std::span<const Attribute> attributes() const { return {slots_.data(), count_}; }
    const std::string* attribute(std::string_view name) const;

private:
    friend class Tokenizer;
    // Reused from tag to tag so that reading allocates only while values grow; the first count_
    // are this tag's.
    std::vector<Attribute> slots_;
    std::size_t count_ = 0;
};

enum class TokenKind { start_tag, end_tag, text, comment, doctype };

// A token as the tokenizer hands it out: valid until its next call of next().
struct Token {
    TokenKind kind = TokenKind::text;
    const Tag* tag = nullptr;  // the tag of start and end tags; an empty tag for the others
    std::string_view data;     // text, comment data, or the doctype's name
};

// How character data after a start tag is read.
enum class TextState { data, rcdata, rawtext, script_data, plaintext };

// The text state the tree builder switches to after a start tag of this name in HTML content
// (none: it stays in the data state).
std::optional<TextState> text_state_after(std::string_view start_tag_name);

class Tokenizer {
public:
    // The input may be any bytes: invalid UTF-8 becomes U+FFFD, and line ends are normalised to
    // "\n" as the input stream of the standard does. Valid UTF-8 is read in place (line ends are
    // normalised while reading); the bytes must outlive the tokenizer.
    explicit Tokenizer(std::string_view input);

    // A copy reads on from the same point on its own (the input is shared, not copied). What the
    // copy holds is what the current token needs, whatever earlier tokens were.
    Tokenizer(const Tokenizer&) = default;
    Tokenizer& operator=(const Tokenizer&) = default;

    // Once `stop` is requested the input ends where the reading stands, within a few thousand
    // characters of the request, also inside a tag or text of any length; stopped() tells that
    // end from the real one.
    void stop_with(std::stop_token stop) { stop_ = std::move(stop); }
    bool stopped() const { return stopped_; }

    // Tags keep only the attributes whose names `wanted` accepts (null: all of them), as if the
    // others were not written: a reader that looks at a few names holds no more than those
    // however many a tag has. Repeats among the kept names are dropped as before.
    using AttributeFilter = bool (*)(std::string_view name);
    void keep_attributes(AttributeFilter wanted) { wanted_ = wanted; }

    // The steps taken so far: one per step of the state machine and one per attribute name
    // compared or moved while dropping repeated names. A measure of the work that grows with the
    // input the way the time does, for the tests of its growth.
    std::uint64_t work() const { return work_; }

    // The next token; null at the end of the input. Consecutive characters come as one text token.
    const Token* next();

    // Call right after receiving a start tag; reading continues in `state`, and in the raw states
    // only the matching end tag of that start tag ends the text.
    void switch_to(TextState state);

    // Whether "<![CDATA[" starts a CDATA section, whose text ends at "]]>" (SVG or MathML is the
    // current node), from here on.
    void allow_cdata(bool allowed) { cdata_ = allowed; }

    // Right after a token other than text (or at the start): nothing of the input has been read
    // ahead. Two tokenizers over the same input at the same boundary position, both in the data
    // state, give the same tokens from there on.
    bool at_boundary() const { return boundary_; }
    std::size_t position() const { return pos_; }
    bool in_data_state() const;

private:
    enum class State;
    enum class Ready { none, tag, comment, doctype };
    void run();  // advances until a token other than text is ready or the input ends
    void emit_tag();
    void emit_comment();
    void finish_attribute_name();
    void commit_attribute();
    void drop_repeated_attributes();
    Attribute& attr();  // the attribute being read
    void consume_character_reference();
    bool appropriate_end_tag() const;
    void add_line_end(std::string& out);

    std::shared_ptr<const std::string> owned_;  // the input stream when it differs from the bytes
    std::string_view input_;                    // the given bytes, or *owned_
    std::size_t pos_ = 0;
    int state_;
    std::string text_;       // characters not yet handed out
    bool text_out_ = false;  // text_ was handed out and is cleared on the next call
    Ready ready_ = Ready::none;
    bool done_ = false;
    bool boundary_ = true;
    Token token_;

    // The tag, attribute or comment being read.
    TokenKind tag_kind_ = TokenKind::start_tag;
    Tag tag_;
    bool attribute_open_ = false;
    bool attribute_duplicate_ = false;
    // Scratch room for dropping repeated names, reused from tag to tag; a copy starts empty.
    struct Scratch {
        Scratch() = default;
        Scratch(const Scratch&) {}
        Scratch& operator=(const Scratch&) { return *this; }
        std::vector<std::uint32_t> order;
        std::vector<bool> drop;
    };
    Scratch scratch_;
    bool handed_out_ = false;  // a comment or doctype was handed out and is cleared on next()
    std::string comment_;
    std::string doctype_;
    std::string temp_;  // the end-tag name buffer of the raw states
    std::string last_start_tag_;
    int return_state_ = 0;  // of a character reference

    AttributeFilter wanted_ = nullptr;
    std::stop_token stop_;
    unsigned stop_countdown_ = 0;
    std::size_t stop_check_at_ = 0;
    bool stopped_ = false;
    bool cdata_ = false;
    std::uint64_t work_ = 0;
};

}  // namespace lumarth::mail::html
