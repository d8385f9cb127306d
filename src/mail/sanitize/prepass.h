#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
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
    // The name of an element in Gumbo's input; `start` tags give a name its stand-in. Empty for
    // the end tag of a name no start tag gave one, which closes nothing (and might close a
    // stand-in).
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

// The text as the tree builder hands it on: C0 control characters (other than white space) and
// noncharacters as U+FFFD. CSS is sanitised in this form, and written in it (the escapes that CSS
// decodes may make them again), so that the body reads again as the text written. `buffer` holds
// the result where it differs. (DEL and the C1 controls stay: a browser keeps them.)
std::string_view tree_form(std::string_view text, std::string& buffer);

// Gumbo reads DEL and the C1 controls as U+FFFD where a browser keeps them, so its input writes
// each as a character of the private use area that it keeps (and a character of that part of the
// area the mail holds itself behind an escape); its tree's text and attribute values are read
// back with gumbo_text. `buffer` holds the result where it differs.
std::string_view gumbo_text(std::string_view text, std::string& buffer);

// Limits that keep the tree builder linear: it walks the open elements for many tokens, and each
// formatting element still active is cloned again wherever it is reopened.
inline constexpr std::size_t kMaxOpenElements = 512;
inline constexpr std::size_t kMaxActiveFormatting = 16;

// Writes, from the tokens of the one reading (read.h), an HTML fragment in a plain form that the
// tree builder reads token for token as this pass did (no raw text that could hold markup, no
// comments, escaped text, quoted attributes), dropping what the sanitiser would drop with its
// content anyway (script, title, textarea, iframe, noscript, noembed, noframes, template, select)
// and every start tag past the limits above. A model of the open elements follows what a
// browser's tree builder does where this pass must know it: where a template, a select or SVG and
// MathML end, which start tags are past the limits. Every end tag is written (the tree builder
// decides what it closes), but for the few that Gumbo reads otherwise than the standard.
//
// SVG and MathML leave the text they show; their elements go, but the HTML in them is HTML: what
// leaves foreign content is written in its place, and the HTML content of an element that takes
// it (foreignObject, mtext and the like) is written in a stand-in that the tree builder treats as
// the browser treats that element (a marquee: special, a scope boundary but for tables, and kept
// out of the body; its marker in the list of active formatting elements is the one difference,
// so where the table's rules close a stand-in its end tag comes first). Of the HTML in an element
// that is never drawn (SVG's title) only the formatting elements are written, empty, for the
// tree builder to make them again where a browser does.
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
    // Inside SVG, MathML, a select or a template of columns its tokenizer reads on as a
    // browser's does there, which is not by the names of tags alone (text_state, cdata_allowed).
    bool reads_apart() const;
    // How the text after the last token is read (none: as before it).
    std::optional<TextState> text_state() const {
        return by_name_ ? text_state_after(last_start_) : text_state_;
    }
    // SVG or MathML is the current node (not one whose text is HTML): "<![CDATA[" starts a CDATA
    // section.
    bool cdata_allowed() const;
    const GumboNames* gumbo_names() const { return gumbo_names_.get(); }

private:
    class Model;
    // The token in the context the current node gives it.
    void read(const Token& token);
    void read_html(const Token& token);
    void read_deep(const Token& token);
    bool read_foreign(const Token& token);  // false: read it again as HTML
    bool read_select(const Token& token);   // false: read it again as HTML
    void start_foreign(const Tag& tag, bool math);
    void end_stand_ins();
    void write_text(std::string_view text);
    void write_start_tag(const Tag& tag, std::string_view name);
    void write_name(std::string_view open, std::string_view name);
    void end_style();

    CssCache& css_;
    std::unique_ptr<Model> model_;
    std::unique_ptr<GumboNames> gumbo_names_;
    std::string out_;
    // The element whose raw content is being dropped, or whose content is copied as text.
    std::string skipping_;
    std::string as_text_;
    bool in_style_ = false;
    std::string style_text_;
    // After a start tag read as HTML the text state is the one its name gives (looked up only by
    // a reader that reads apart); elsewhere text_state_.
    std::optional<TextState> text_state_;
    bool by_name_ = false;
    std::string_view last_start_;  // valid until the next token
    // A pre or listing start tag was the last thing written (fresh), or tokens the tree builder
    // does not see came after it (kept): a line feed then is not the one the pre drops.
    enum class PreState { none, fresh, kept };
    PreState pre_state_ = PreState::none;
    PreState pre_before_ = PreState::none;  // as the current token found it
};

}  // namespace lumarth::mail::html
