#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail::html {

// Limits that keep the tree builder linear: it walks the open elements for many tokens, and each
// formatting element still active is cloned again wherever it is reopened.
inline constexpr std::size_t kMaxOpenElements = 512;
inline constexpr std::size_t kMaxActiveFormatting = 16;

// Writes, from the tokens of the one reading (read.h), an HTML fragment in a plain form that the
// tree builder reads token for token as this pass did (no raw text that could hold markup, no
// comments, escaped text, quoted attributes), dropping what the sanitiser would drop with its
// content anyway (script, title, textarea, iframe, noscript, noembed, noframes, template) and
// every start tag past the limits above. SVG and MathML leave only the text they show. A model of
// the open elements that never closes one the tree builder keeps open decides the limits.
//
// CSS is written already sanitised, once per distinct text (the cache): a style attribute's value
// as the index of its cache entry, a style element's text as it is, to be looked up by the
// serialiser.
class TreeInput {
public:
    TreeInput(CssCache& css, std::size_t size_hint);
    ~TreeInput();

    void take(const Token& token);
    // What it wrote so far, for a reader that takes it as it comes (and erases what it read).
    std::string& written() { return out_; }
    // The fragment, once the tokens ended.
    std::string finish();
    // Inside SVG, MathML or a template its tokenizer reads on without switching text states.
    bool reads_apart() const;

private:
    class Model;
    void foreign_token(const Token& token);
    void write_start_tag(const Tag& tag);
    void end_style();

    CssCache& css_;
    std::unique_ptr<Model> model_;
    std::string out_;
    // The element whose raw content is being dropped, or whose content is copied as text.
    std::string skipping_;
    std::size_t skipping_depth_ = 0;  // open elements of that name while skipping a subtree
    std::string foreign_hidden_;      // inside SVG or MathML: the element whose text is not shown
    std::size_t foreign_hidden_depth_ = 0;
    std::string as_text_;
    bool in_style_ = false;
    std::string style_text_;
};

}  // namespace lumarth::mail::html
