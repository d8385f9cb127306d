#pragma once

// The HTML tokenizer of the WHATWG parsing algorithm, without the tree builder: the caller plays
// the tree builder's one part that changes how the rest is read, by switching the text state after
// a start tag (script data after <script>, raw text after <style>, and so on). Used by the link
// and picture analysis, the sanitiser's pre-pass and the HTML-to-text conversion. Foreign content
// (CDATA sections) is never assumed: `<![CDATA[` reads as a bogus comment, as in HTML content.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::mail::html {

struct Attribute {
    std::string name;  // ASCII lower case
    std::string value;
};

struct Tag {
    std::string name;  // ASCII lower case
    // In source order; a repeated name keeps only its first occurrence, as browsers do.
    std::vector<Attribute> attributes;
    bool self_closing = false;

    const std::string* attribute(std::string_view name) const;
};

enum class TokenKind { start_tag, end_tag, text, comment, doctype };

struct Token {
    TokenKind kind = TokenKind::text;
    Tag tag;           // start and end tags
    std::string data;  // text, comment data, or the doctype's name
};

// How character data after a start tag is read.
enum class TextState { data, rcdata, rawtext, script_data, plaintext };

class Tokenizer {
public:
    // The input may be any bytes: invalid UTF-8 becomes U+FFFD, and line ends are normalised to
    // "\n" as the input stream of the standard does. The bytes must outlive the tokenizer.
    explicit Tokenizer(std::string_view input);

    // The next token; none at the end of the input. Consecutive characters come as one text token.
    std::optional<Token> next();

    // Call right after receiving a start tag; reading continues in `state`, and in the raw states
    // only the matching end tag of that start tag ends the text.
    void switch_to(TextState state);

private:
    enum class State;
    bool run();  // advances until a token other than text is ready or the input ends
    void emit_tag();
    void emit_comment();
    void finish_attribute_name();
    void append_char(std::string_view utf8);
    void consume_character_reference();
    bool appropriate_end_tag() const;

    std::string owned_;       // the input stream when it differs from the bytes given
    std::string_view input_;  // the given bytes (which must outlive the tokenizer) or owned_
    std::size_t pos_ = 0;
    int state_;
    std::string text_;  // characters not yet handed out
    std::optional<Token> ready_;
    bool done_ = false;

    // The tag, attribute or comment being read.
    TokenKind tag_kind_ = TokenKind::start_tag;
    Tag tag_;
    Attribute attribute_;
    bool attribute_open_ = false;
    bool attribute_duplicate_ = false;
    std::vector<std::string> seen_names_;  // sorted once a tag has many attributes
    std::string comment_;
    std::string temp_;  // the end-tag name buffer of the raw states
    std::string last_start_tag_;
    int return_state_ = 0;  // of a character reference
};

}  // namespace lumarth::mail::html
