#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail::html {

// Gumbo's tree builder matches an end tag to an open element by its tag number, so every element
// it does not know matches every other; it reads isindex as an old form and menuitem as a void
// element of the head; it knows neither dialog nor search, which close an open paragraph, and
// reads main as an element of no particular rule. For Gumbo such names are given names of
// elements it knows whose rules are those the standard gives the original ones: an element of no
// particular rule stands for each distinct name that has none (thirteen of them, taken in order
// of first appearance; past them a name is one Gumbo does not know), and one of the unkept blocks
// that close a paragraph (fieldset, dir, menu, section) for each of search, main, dialog and
// those four (past four names, two share one). None of the stand-ins is kept, so the body is the
// same. Dialog, which the standard does not count as special, is one there all the same.
class GumboNames {
public:
    // The name of an element in Gumbo's input; `start` tags give a name its stand-in.
    std::string_view tree_name(std::string_view name, bool start);
    // A name that came after the stand-ins of no particular rule were used up: Gumbo reads it as
    // an element it does not know, and matches its end tag to any other such element.
    bool unknown_to_gumbo(std::string_view name) const {
        auto found = given_.find(name);
        return found != given_.end() && found->second.overflow;
    }
    // More than four distinct block names: two share a stand-in.
    bool block_names_full() const { return block_used_ > kBlockStandIns.size(); }
    // The name a name of Gumbo's input stands for (the first given it).
    std::string_view original(std::string_view tree_name) const;

    static constexpr std::array<std::string_view, 13> kPlainStandIns = {
        "video",    "audio", "canvas", "label",    "legend", "datalist", "output",
        "progress", "meter", "blink",  "multicol", "nextid", "spacer"};
    static constexpr std::array<std::string_view, 4> kBlockStandIns = {"fieldset", "dir", "menu",
                                                                       "section"};
    // A name past the stand-ins that Gumbo knows is written as this one, which it does not.
    static constexpr std::string_view kOverflow = "x-other";
    // The names a stand-in stands for: none of Gumbo's rules or one of the four blocks' rules.
    enum class Kind { other, plain, block };
    static Kind kind(std::string_view name);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    struct Given {
        std::string_view tree_name;
        bool overflow = false;
    };
    std::unordered_map<std::string, Given, Hash, std::equal_to<>> given_;
    std::size_t plain_used_ = 0;
    std::size_t block_used_ = 0;
};

// The text as the tree builder hands it on: control characters (other than white space) and
// noncharacters as U+FFFD. CSS is sanitised in this form, and written in it (the escapes that CSS
// decodes may make them again), so that the body reads again as the text written. `buffer` holds
// the result where it differs.
std::string_view tree_form(std::string_view text, std::string& buffer);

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
//
// Written for Gumbo (`for_gumbo`), elements whose rules Gumbo does not follow as the standard does
// are renamed to ones whose rules it does (GumboNames).
class TreeInput {
public:
    TreeInput(CssCache& css, std::size_t size_hint, bool for_gumbo = false);
    ~TreeInput();

    void take(const Token& token);
    // What it wrote so far, for a reader that takes it as it comes (and erases what it read).
    std::string& written() { return out_; }
    // The fragment, once the tokens ended.
    std::string finish();
    // Inside SVG, MathML or a template its tokenizer reads on without switching text states.
    bool reads_apart() const;
    const GumboNames* gumbo_names() const { return gumbo_names_.get(); }

private:
    class Model;
    void foreign_token(const Token& token);
    void write_start_tag(const Tag& tag, std::string_view name);
    void write_name(std::string_view open, std::string_view name);
    void end_style();

    CssCache& css_;
    std::unique_ptr<Model> model_;
    std::unique_ptr<GumboNames> gumbo_names_;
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
