/*
 * Builds a document tree by running a subset of the HTML tree-construction rules over a fragment
 * whose context is body, and reports each element and text to a TreeSink as open, text and close
 * calls. CompactTree::feed hands input to Builder::run, which reads tags and text in a fixed
 * compact syntax and passes each token through start_token or end_token to the handler of the
 * current insertion mode. Those handlers change two shared structures: the stack of open elements
 * (open_), whose entries keep indexes that answer scope questions without a walk, and the list of
 * active formatting elements (formatting_). Where a rule needs what this builder does not do,
 * give_up throws GiveUp; feed catches it and answers nothing from then on. Alongside the tree,
 * gumbo_differs_ records where Gumbo's reading of the same input would build a different tree.
 */
#include "mail/sanitize/tree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/sanitize/prepass.h"

namespace lumarth::mail::html {
namespace {

// Elements the standard gives rules of their own that Gumbo's tag numbers leave out, numbered
// past Gumbo's own; the sink is given them as elements of no known tag.
constexpr GumboTag kTagDialog = static_cast<GumboTag>(GUMBO_TAG_LAST + 1);
// Both extra numbers lie past GUMBO_TAG_LAST, so they index last_of_tag_ and the tables below but
// are never handed to the sink as such.
constexpr GumboTag kTagSearch = static_cast<GumboTag>(GUMBO_TAG_LAST + 2);

// Thrown where the input needs a rule this builder leaves to Gumbo.
struct GiveUp {};

// The only catch is in CompactTree::feed, which then marks the tree as given up, so every later
// feed also fails. Calls already made on the sink are not taken back.
[[noreturn]] void give_up() {
    throw GiveUp{};
}

// Whether the tree builder reads `text` as it stands: it turns carriage returns into line feeds,
// and C0 control characters, noncharacters and surrogates into U+FFFD. (DEL and the C1 controls
// stay as a browser keeps them; Gumbo's input writes them so that it keeps them too.)
bool plain_text(std::string_view text) {
    // Bytes are read as UTF-8 without checking that it is valid; only the sequences that would be
    // rewritten are looked for.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        // Printable ASCII and DEL pass as they stand.
        if (b >= 0x20 && b <= 0x7F) continue;
        if (b == '\t' || b == '\n' || b == '\f') continue;
        // Carriage return, NUL and the other C0 controls would be rewritten, so the text is not
        // plain.
        if (b < 0x80) return false;
        // Reads past the end as 0, so a sequence cut off by the end of the text never matches
        // below.
        auto at = [&](std::size_t k) -> unsigned { return i + k < n ? p[i + k] : 0; };
        // ED with a second byte of A0 or more encodes a surrogate, U+D800 to U+DFFF.
        if (b == 0xED && at(1) >= 0xA0) return false;
        // EF B7 90 to EF B7 AF are U+FDD0 to U+FDEF; EF BF BE and EF BF BF are U+FFFE and U+FFFF.
        if (b == 0xEF && ((at(1) == 0xB7 && at(2) >= 0x90 && at(2) <= 0xAF) ||
                          (at(1) == 0xBF && at(2) >= 0xBE))) {
            return false;
        }
        // The last two code points of each supplementary plane: U+1FFFE is F0 9F BF BE, and the
        // second byte of every plane's final block ends in the nibble F.
        if (b >= 0xF0 && (at(1) & 0x0F) == 0x0F && at(2) == 0xBF && at(3) >= 0xBE) return false;
    }
    return true;
}

// White space as the tree builder's table text sees it.
bool all_space(std::string_view text) {
    // Carriage return is left out because text reaches here only after plain_text has refused it.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; });
}

// A linear search, meant for the short literal lists this file passes.
bool one_of(GumboTag tag, std::initializer_list<GumboTag> tags) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The tags whose elements stop the search of an end tag and of a list item start; dialog is not
// among them, and the callers mark where Gumbo would treat it as one.
bool special(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_META:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_P:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_WBR:
        case GUMBO_TAG_XMP:
            return true;
        default:
            return tag == kTagSearch;
    }
}

// The kinds of "has an element in scope" the modes ask; each differs only in which elements bound
// the search.
enum class Scope { normal, list, button, table };

// Html, table and template bound every scope; applet, caption, cells, marquee and object bound all
// but table scope; ol and ul only list scope; button only button scope.
bool scope_boundary(Scope scope, GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TEMPLATE:
            return true;
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_OBJECT:
            return scope != Scope::table;
        case GUMBO_TAG_OL:
        case GUMBO_TAG_UL:
            return scope == Scope::list;
        case GUMBO_TAG_BUTTON:
            return scope == Scope::button;
        default:
            return false;
    }
}

// The elements Gumbo's input names after GumboNames: those of no particular rule (plain), and the
// blocks that close a paragraph and have no other; looked up once per tag.
enum GumboRename : unsigned char { kNotRenamed, kPlain, kBlock };

// The cast keeps only a tag's low byte, so the 256 entries serve only while every tag number,
// kTagSearch included, stays below 256. The table is built once, on first use.
GumboRename gumbo_rename(GumboTag tag) {
    static const auto table = [] {
        std::array<GumboRename, 256> out{};
        for (GumboTag t :
             {GUMBO_TAG_UNKNOWN, GUMBO_TAG_ISINDEX, GUMBO_TAG_MENUITEM, GUMBO_TAG_VIDEO,
              GUMBO_TAG_AUDIO, GUMBO_TAG_CANVAS, GUMBO_TAG_LABEL, GUMBO_TAG_LEGEND,
              GUMBO_TAG_DATALIST, GUMBO_TAG_OUTPUT, GUMBO_TAG_PROGRESS, GUMBO_TAG_METER,
              GUMBO_TAG_BLINK, GUMBO_TAG_MULTICOL, GUMBO_TAG_NEXTID, GUMBO_TAG_SPACER}) {
            out[t] = kPlain;
        }
        for (GumboTag t : {kTagDialog, kTagSearch, GUMBO_TAG_MAIN, GUMBO_TAG_FIELDSET,
                           GUMBO_TAG_DIR, GUMBO_TAG_MENU, GUMBO_TAG_SECTION}) {
            out[t] = kBlock;
        }
        return out;
    }();
    return table[static_cast<unsigned char>(tag)];
}

// True for the tags Gumbo's input may write under a name of its own; for these insert asks
// GumboNames whether Gumbo would match them to any unknown end tag.
bool gumbo_plain(GumboTag tag) {
    return gumbo_rename(tag) == kPlain;
}

bool heading(GumboTag tag) {
    return one_of(
        tag, {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
}

bool formatting(GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT,
                        GUMBO_TAG_I, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE,
                        GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U});
}

// Order does not count: each attribute of `a` must have a namesake of equal value in `b`. This
// holds as a set comparison because run keeps only the first of each repeated name.
bool same_attributes(std::span<const TreeAttribute> a, std::span<const TreeAttribute> b) {
    if (a.size() != b.size()) return false;
    for (const TreeAttribute& x : a) {
        auto found = std::find_if(b.begin(), b.end(),
                                  [&](const TreeAttribute& y) { return y.name == x.name; });
        if (found == b.end() || found->value != x.value) return false;
    }
    return true;
}

// Only the modes a body fragment reaches without what this builder leaves to Gumbo; any other mode
// is never entered.
enum class Mode { body, table, table_body, row, cell, caption, column_group };

// Holds the state of one tree build: the open elements, the formatting list, the mode, and the
// names seen so far for the comparison with Gumbo.
class Builder {
public:
    // The root html stays at index 0 for the builder's whole life, since pop refuses to remove it.
    // As it is special and bounds every scope, nearest() of those lists never yields kNowhere.
    explicit Builder(TreeSink& sink) : sink_(sink) {
        last_of_tag_.fill(kNowhere);
        open_.push_back({GUMBO_TAG_HTML, next_id_++});
        index_top("");
    }

    // Reads the tokens of `input` that are there whole, and returns how many bytes that is: text
    // is read up to its last whole character, a style element only with its end tag.
    std::size_t run(std::string_view input);
    // Closes every element but the root, so the sink gets a close for each open it was given.
    void finish() {
        while (open_.size() > 1) pop();
    }
    bool gumbo_differs() const { return gumbo_differs_; }

private:
    using Attributes = std::span<const TreeAttribute>;

    // Where the nearest open element of a kind stands in open_ (the tree's elements never move
    // while open), so that finding one below others costs no walk over those others (a mail can
    // hold hundreds open, and end tags that close nothing): the nearest of each tag (of no known
    // tag: of each name), and the nearest of these.
    enum Where : std::uint8_t {
        kSpecials,      // special elements: they stop an end tag's search
        kItemStops,     // special but address, div and p: they stop a list item's search
        kNormalBounds,  // the bounds of each scope
        kListBounds,
        kButtonBounds,
        kTableBounds,
        kModeElements,  // the elements that set the insertion mode when it is reset
        kDialogs,
        kUnknownToGumbo,  // those Gumbo matches to the end tag of any name it does not know
        // The count of lists, and so the size of each Open::nearest array.
        kWhere
    };
    // As -1 it sorts below every index, so "at >= nearest(...)" is false for an element that is
    // not open at all.
    static constexpr long kNowhere = -1;
    // One entry of the stack of open elements; an element's index in open_ never changes while it
    // is open.
    struct Open {
        GumboTag tag;
        // Taken from next_id_, so it differs for every element ever inserted; a formatting entry
        // holds it to tell its element from a later one at the same index.
        std::uint64_t id;
        // An element of no known tag: its name (in unknown_names_), and whether Gumbo's input
        // names it so that Gumbo matches it to the end tag of any other such name (GumboNames).
        std::uint32_t name = 0;
        // Stays false for tags other than the plain ones; only insert sets it.
        bool unknown_to_gumbo = false;
        // Links the open elements of one tag, or of one unknown name, into a chain; unindex_top
        // puts this back as the nearest when the element closes.
        std::int32_t same = kNowhere;                // the open element of its tag (name) below it
        // Copied from the element below when this one opens, then set to this element's own index
        // for each list it belongs to, so the top entry always answers for the whole stack.
        std::array<std::int32_t, kWhere> nearest{};  // of each Where, at or below it
    };

    // The index in open_ of the nearest open element of that list, read from the top entry.
    long nearest(Where where) const { return open_.back().nearest[where]; }
    // Only elements of known tags are kept here; unknown ones are indexed by name, so for
    // GUMBO_TAG_UNKNOWN this stays kNowhere.
    long nearest_tag(GumboTag tag) const { return last_of_tag_[tag]; }
    // Maps each Scope to the list of its bounding elements.
    Where bound(Scope scope) const {
        switch (scope) {
            case Scope::list:
                return kListBounds;
            case Scope::button:
                return kButtonBounds;
            case Scope::table:
                return kTableBounds;
            case Scope::normal:
                break;
        }
        return kNormalBounds;
    }
    // A bit mask with one bit per Where the tag belongs to.
    static std::uint16_t lists_of(GumboTag tag);
    // Notes where the element just opened stands, and forgets it when it is closed.
    void index_top(std::string_view name);
    // Must run before the top entry is removed, since it reads that entry's chain link and name.
    void unindex_top();

    // An entry of the list of active formatting elements, or a marker.
    // The attributes of a formatting element, kept for its clones after the input it was read
    // from is gone.
    struct OwnedAttributes {
        // Each attribute adds two strings in turn, its name then its value.
        std::vector<std::string> strings;
        // Views into `strings`, built only after every string is in place so no reallocation moves
        // them. The whole is never changed after it is made.
        std::vector<TreeAttribute> views;
    };

    // Entries are moved when the vector grows or an entry is erased; holding the attributes behind
    // a shared pointer keeps the strings, and so the views into them, where they are.
    struct Formatting {
        bool marker = false;
        GumboTag tag = GUMBO_TAG_UNKNOWN;
        // Null for markers; every other entry has one.
        std::shared_ptr<const OwnedAttributes> attributes;
        // The id of the element this entry stands for; reconstruct replaces it with the clone's.
        std::uint64_t element = 0;
        // Checked against `element` by is_open, since the index alone may name a later element.
        std::size_t at = 0;  // where the element is in open_ while it is open
    };

    // The tokens of the input.
    void text_token(std::string_view text);
    void start_token(GumboTag tag, std::string_view name, Attributes attributes);
    void end_token(GumboTag tag, std::string_view name);

    // The insertion modes: true where the token is to be handled again in the mode now set.
    void body_start(GumboTag tag, std::string_view name, Attributes attributes);
    void body_end(GumboTag tag, std::string_view name);
    bool table_start(GumboTag tag, std::string_view name, Attributes attributes);
    bool table_end(GumboTag tag, std::string_view name);
    bool table_body_start(GumboTag tag, std::string_view name, Attributes attributes);
    bool table_body_end(GumboTag tag, std::string_view name);
    bool row_start(GumboTag tag, std::string_view name, Attributes attributes);
    bool row_end(GumboTag tag, std::string_view name);
    bool cell_start(GumboTag tag, std::string_view name, Attributes attributes);
    bool cell_end(GumboTag tag, std::string_view name);
    bool caption_start(GumboTag tag, std::string_view name, Attributes attributes);
    bool caption_end(GumboTag tag, std::string_view name);
    bool column_group_start(GumboTag tag, std::string_view name, Attributes attributes);
    bool column_group_end(GumboTag tag, std::string_view name);
    void any_other_end_tag(GumboTag tag, std::string_view name);

    // The tree and the stack of open elements.
    GumboTag current() const { return open_.back().tag; }
    // Tells the sink, pushes the element and indexes it; returns its new id. Gives up where a
    // fostered element would be inserted into table structure.
    std::uint64_t insert(GumboTag tag, std::string_view name, Attributes attributes);
    // Used for elements the rules imply; the sink is given Gumbo's name for the tag and no
    // attributes.
    std::uint64_t insert_implied(GumboTag tag) {
        return insert(tag, gumbo_normalized_tagname(tag), {});
    }
    void insert_text(std::string_view text);
    void pop();
    void pop_through(GumboTag tag);
    bool in_scope(GumboTag tag, Scope scope) const;
    bool is_open(const Formatting& entry) const;
    void generate_implied_end_tags(GumboTag except);
    void close(GumboTag target);  // implied end tags, then up to and including `target`
    void close_p_in_button_scope();
    void close_list_item(bool li);
    void clear_to(std::initializer_list<GumboTag> stops);
    bool close_table();
    void close_cell();
    void close_table_cell(GumboTag cell);
    void close_caption();
    void reset_mode();

    // The list of active formatting elements.
    void reconstruct();
    void add_formatting(GumboTag tag, Attributes attributes, std::uint64_t id);
    void add_marker() { formatting_.push_back(Formatting{.marker = true}); }
    void clear_to_marker();
    int last_anchor() const;
    void adoption(GumboTag tag);

    // The sink receives every open, text and close as it happens, even if the build gives up
    // later.
    TreeSink& sink_;
    // The names Gumbo would be given for the same input, to see where it would differ.
    GumboNames gumbo_names_;
    bool gumbo_differs_ = false;
    // One entry per open element of GUMBO_TAG_UNKNOWN, pushed by insert and popped by pop, so
    // Open::name indexes it.
    std::vector<std::string> unknown_names_;  // of the open elements of no known tag, in order
    Mode mode_ = Mode::body;
    // Set only while a table mode hands a token to the body rules; any text, or any element whose
    // parent would be table structure, then gives up.
    bool foster_ = false;     // misplaced table content: what it would insert is moved out
    // Cleared by the next token of any kind, so only text that comes right after the start tag
    // loses its line feed.
    bool ignore_lf_ = false;  // after pre and listing: a line feed right after the tag goes
    std::vector<Open> open_;
    struct TagMemo {
        std::string name;  // empty: nothing remembered (no tag has an empty name)
        GumboTag tag = GUMBO_TAG_UNKNOWN;
    };
    static constexpr std::size_t kTagMemoLongest = 15;  // names kept without an allocation
    // 64 slots picked by a name's length and last letter; a name that falls into a used slot
    // overwrites it.
    std::array<TagMemo, 64> tag_memo_;
    std::vector<Formatting> formatting_;
    // Reused for each start tag; the views point into the input given to run and are valid only
    // during that call.
    std::vector<TreeAttribute> attributes_;
    // Starts at 0 for the root and only grows.
    std::uint64_t next_id_ = 0;
    // Filled with kNowhere by the constructor; sized so that dialog and search have their own
    // slots.
    std::array<std::int32_t, kTagSearch + 1> last_of_tag_{};  // the nearest open of each tag
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    // A name's entry is made when the name first opens and is never erased; once its last element
    // closes it holds kNowhere again. The transparent hash lets a string_view look up without a
    // copy.
    std::unordered_map<std::string, std::int32_t, NameHash, std::equal_to<>>
        last_of_name_;  // the nearest open element of each name of no known tag
};

// The lists of Where an element of each tag is in, worked out once.
std::uint16_t Builder::lists_of(GumboTag tag) {
    // Built once: for each tag up to kTagSearch, the mask of lists it belongs to. For td, for
    // example, that is the specials, the item stops, the bounds of the normal, list and button
    // scopes, and the mode elements.
    static const auto table = [] {
        std::array<std::uint16_t, kTagSearch + 1> out{};
        for (int t = 0; t <= kTagSearch; ++t) {
            const auto tag = static_cast<GumboTag>(t);
            std::uint16_t lists = 0;
            auto list = [&](Where where, bool is) {
                if (is) lists |= static_cast<std::uint16_t>(1u << where);
            };
            const bool is_special = special(tag);
            list(kSpecials, is_special);
            list(kItemStops,
                 is_special && !one_of(tag, {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P}));
            list(kNormalBounds, scope_boundary(Scope::normal, tag));
            list(kListBounds, scope_boundary(Scope::list, tag));
            list(kButtonBounds, scope_boundary(Scope::button, tag));
            list(kTableBounds, scope_boundary(Scope::table, tag));
            list(kModeElements,
                 one_of(tag, {GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_TR, GUMBO_TAG_TBODY,
                              GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_CAPTION,
                              GUMBO_TAG_COLGROUP, GUMBO_TAG_TABLE, GUMBO_TAG_HEAD, GUMBO_TAG_BODY,
                              GUMBO_TAG_SELECT, GUMBO_TAG_FRAMESET, GUMBO_TAG_TEMPLATE}));
            list(kDialogs, tag == kTagDialog);
            // The kUnknownToGumbo bit is left out since it depends on the name; index_top adds it.
            out[static_cast<std::size_t>(t)] = lists;
        }
        return out;
    }();
    return table[tag];
}

// Worked example: with open_ holding html, div and table, a td opened at index 3 copies the
// table's nearest array, then sets its specials, item stops, three scope bounds and mode elements
// to 3, while the table-scope bound still points to the table at 2.
void Builder::index_top(std::string_view name) {
    Open& open = open_.back();
    const auto at = static_cast<std::int32_t>(open_.size() - 1);
    // Every element but the root inherits the indexes of the element below it.
    if (open_.size() > 1) {
        open.nearest = open_[open_.size() - 2].nearest;
    } else {
        // The root has nothing below it.
        open.nearest.fill(kNowhere);
    }
    unsigned lists = lists_of(open.tag);
    if (open.unknown_to_gumbo) lists |= 1u << kUnknownToGumbo;
    // Walks the set bits from the lowest: count-trailing-zeros gives the list, and "lists & (lists
    // - 1)" clears that bit.
    for (; lists != 0; lists &= lists - 1) {
        open.nearest[static_cast<std::size_t>(__builtin_ctz(lists))] = at;
    }
    // Elements of no known tag are linked by name, so that an end tag of that name finds them.
    if (open.tag == GUMBO_TAG_UNKNOWN) {
        auto found = last_of_name_.find(name);
        if (found == last_of_name_.end()) {
            // A new name starts with kNowhere, which becomes this element's `same`.
            found = last_of_name_.emplace(std::string(name), kNowhere).first;
        }
        open.same = found->second;
        found->second = at;
    } else {
        open.same = last_of_tag_[open.tag];
        last_of_tag_[open.tag] = at;
    }
}

// Only the nearest-of-tag and nearest-of-name links need undoing; the nearest arrays go with the
// popped entry.
void Builder::unindex_top() {
    const Open& open = open_.back();
    if (open.tag == GUMBO_TAG_UNKNOWN) {
        last_of_name_.find(unknown_names_[open.name])->second = open.same;
    } else {
        last_of_tag_[open.tag] = open.same;
    }
}

// Hands the sink GUMBO_TAG_UNKNOWN for dialog and search too, while the stack keeps their own
// numbers.
std::uint64_t Builder::insert(GumboTag tag, std::string_view name, Attributes attributes) {
    // With foster_ set, an element whose parent would be table, a row group or a row would be
    // moved before the table; that move is left to Gumbo.
    if (foster_ && one_of(current(), {GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT,
                                      GUMBO_TAG_THEAD, GUMBO_TAG_TR})) {
        give_up();
    }
    const bool unknown = tag == GUMBO_TAG_UNKNOWN || tag > GUMBO_TAG_LAST;
    sink_.open(unknown ? GUMBO_TAG_UNKNOWN : tag, name, attributes);
    Open open{tag, next_id_++};
    // Only GUMBO_TAG_UNKNOWN gets a name entry; dialog and search are found through last_of_tag_.
    if (tag == GUMBO_TAG_UNKNOWN) {
        open.name = static_cast<std::uint32_t>(unknown_names_.size());
        unknown_names_.emplace_back(name);
    }
    // The name is pushed before index_top runs, so index_top can set the kUnknownToGumbo bit from
    // it.
    if (gumbo_plain(tag)) open.unknown_to_gumbo = gumbo_names_.unknown_to_gumbo(name);
    open_.push_back(std::move(open));
    index_top(name);
    return open_.back().id;
}

// Text during fostering would be moved before the table, so it gives up even when the text is
// white space.
void Builder::insert_text(std::string_view text) {
    if (foster_) give_up();
    sink_.text(text);
}

// Popping the root would mean the stack no longer holds what the rules expect, so the input is
// left to Gumbo.
void Builder::pop() {
    if (open_.size() <= 1) give_up();
    sink_.close();
    unindex_top();
    // Only elements that pushed a name pop one, keeping unknown_names_ in step with the stack.
    if (open_.back().tag == GUMBO_TAG_UNKNOWN) unknown_names_.pop_back();
    open_.pop_back();
}

// Precondition: an element of the tag is open. If none is, the pops reach the root and pop gives
// up.
void Builder::pop_through(GumboTag tag) {
    while (current() != tag) pop();
    pop();
}

// The nearest element of the tag, if no bound of the scope is nearer (the root is a bound of
// every scope).
bool Builder::in_scope(GumboTag tag, Scope scope) const {
    // Worked example: with html, p, table and td open, the p is at 1 and the nearest normal bound
    // is the td at 3, so 1 < 3 and p is not in scope.
    const long at = nearest_tag(tag);
    return at != kNowhere && at >= nearest(bound(scope));
}

// An index past the top, or one now holding an element of another id, means the element was
// closed.
bool Builder::is_open(const Formatting& entry) const {
    return entry.at < open_.size() && open_[entry.at].id == entry.element;
}

// Passing GUMBO_TAG_LAST exempts nothing, since no open element has that tag.
void Builder::generate_implied_end_tags(GumboTag except) {
    while (current() != except &&
           one_of(current(),
                  {GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP,
                   GUMBO_TAG_P, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RB, GUMBO_TAG_RTC})) {
        pop();
    }
}

// Precondition as for pop_through: the callers first check that `target` is in some scope.
void Builder::close(GumboTag target) {
    generate_implied_end_tags(target);
    pop_through(target);
}

// Every block start first closes an open paragraph, unless a button, or a bound of the normal
// scope, is nearer.
void Builder::close_p_in_button_scope() {
    if (in_scope(GUMBO_TAG_P, Scope::button)) close(GUMBO_TAG_P);
}

// The nearest list item (dd or dt) is closed unless a special element other than address, div
// and p is nearer (the item itself is one).
void Builder::close_list_item(bool li) {
    // A dd or dt start closes either kind, so the nearer of the two counts.
    const long at = li ? nearest_tag(GUMBO_TAG_LI)
                       : std::max(nearest_tag(GUMBO_TAG_DD), nearest_tag(GUMBO_TAG_DT));
    // The item itself is an item stop, so an item that is the nearest stop still closes. With ul,
    // li and div open, the li at 2 is the nearest stop, as div is not one; with li and blockquote
    // open, the blockquote at 2 is nearer, so nothing closes.
    if (at == kNowhere || at < nearest(kItemStops)) return;
    // Gumbo would have stopped at a dialog, which it reads as special.
    if (nearest(kDialogs) > at) gumbo_differs_ = true;
    // Closes through the item's own tag, which may be dt when a dd start came.
    close(open_[static_cast<std::size_t>(at)].tag);
}

// Stops at the root too, so a stop tag that is not open empties the stack down to html rather than
// past it.
void Builder::clear_to(std::initializer_list<GumboTag> stops) {
    while (!one_of(current(), stops) && current() != GUMBO_TAG_HTML) {
        // A template in the way needs rules this builder leaves to Gumbo.
        if (current() == GUMBO_TAG_TEMPLATE) give_up();
        pop();
    }
}

// Returns whether the table was closed; table_start uses that to say the token is to be handled
// again.
bool Builder::close_table() {
    if (!in_scope(GUMBO_TAG_TABLE, Scope::table)) return false;
    pop_through(GUMBO_TAG_TABLE);
    // The mode after the table depends on what is now the nearest mode element, which may be an
    // outer cell.
    reset_mode();
    return true;
}

void Builder::close_cell() {
    // Precondition: a td or th is in table scope; when neither is, pop_through would reach the
    // root and give up.
    close_table_cell(in_scope(GUMBO_TAG_TD, Scope::table) ? GUMBO_TAG_TD : GUMBO_TAG_TH);
}

// Clears the formatting list to the marker the row mode added when the cell opened, so formatting
// inside a cell never reaches outside it.
void Builder::close_table_cell(GumboTag cell) {
    generate_implied_end_tags(GUMBO_TAG_LAST);
    pop_through(cell);
    clear_to_marker();
    mode_ = Mode::row;
}

// The marker removed here was added by table_start before the caption opened.
void Builder::close_caption() {
    generate_implied_end_tags(GUMBO_TAG_LAST);
    pop_through(GUMBO_TAG_CAPTION);
    clear_to_marker();
    mode_ = Mode::table;
}

// The search starts at the nearest mode element, so the loop sees only that element, or only the
// root when there is none. Worked example: with html, table, tbody, tr, td and div open, the
// nearest mode element is the td at 4, and the mode becomes cell.
void Builder::reset_mode() {
    // Only the nearest element that sets the mode (or the root) counts.
    const long nearest_mode = nearest(kModeElements);
    const std::size_t from =
        nearest_mode == kNowhere ? 1 : static_cast<std::size_t>(nearest_mode) + 1;
    for (std::size_t i = from; i-- > 0;) {
        switch (open_[i].tag) {
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                // A cell at the root cannot occur here; the test keeps the fragment rule that the
                // context element gives body.
                mode_ = i == 0 ? Mode::body : Mode::cell;
                return;
            case GUMBO_TAG_TR:
                mode_ = Mode::row;
                return;
            case GUMBO_TAG_TBODY:
            case GUMBO_TAG_THEAD:
            case GUMBO_TAG_TFOOT:
                mode_ = Mode::table_body;
                return;
            case GUMBO_TAG_CAPTION:
                mode_ = Mode::caption;
                return;
            case GUMBO_TAG_COLGROUP:
                mode_ = Mode::column_group;
                return;
            case GUMBO_TAG_TABLE:
                mode_ = Mode::table;
                return;
            case GUMBO_TAG_HEAD:
            case GUMBO_TAG_BODY:
                mode_ = Mode::body;
                return;
            case GUMBO_TAG_SELECT:
            case GUMBO_TAG_FRAMESET:
            case GUMBO_TAG_TEMPLATE:
                // These modes are not handled here.
                give_up();
            default:
                if (i == 0) {
                    mode_ = Mode::body;  // the fragment's context, body
                    return;
                }
        }
    }
}

// Reopens the formatting elements closed since they were added, in list order. Worked example:
// with b open and i and u closed after it, the walk back stops on b, and i then u are inserted
// again, each entry taking its clone's id and index.
void Builder::reconstruct() {
    if (formatting_.empty()) return;
    std::size_t i = formatting_.size() - 1;
    // Nothing to do when the last entry is a marker or still open: everything before it is then
    // open too, or lies behind the marker.
    if (formatting_[i].marker || is_open(formatting_[i])) return;
    for (;;) {
        // Reaching the first entry means all entries are to be reopened.
        if (i == 0) break;
        --i;
        if (formatting_[i].marker || is_open(formatting_[i])) {
            ++i;
            break;
        }
    }
    for (; i < formatting_.size(); ++i) {
        Formatting& entry = formatting_[i];
        // The clone takes Gumbo's name for the tag and the attributes saved when the element first
        // opened.
        entry.element =
            insert(entry.tag, gumbo_normalized_tagname(entry.tag), entry.attributes->views);
        entry.at = open_.size() - 1;
    }
}

// Precondition: `id` names the element inserted last, since the entry records the top index as
// where it stands.
void Builder::add_formatting(GumboTag tag, Attributes attributes, std::uint64_t id) {
    int same = 0;
    std::size_t earliest = 0;
    // Looks only after the last marker; scanning downwards leaves `earliest` at the first of the
    // matching entries.
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        const Formatting& entry = formatting_[i];
        if (entry.marker) break;
        if (entry.tag == tag && same_attributes(entry.attributes->views, attributes)) {
            ++same;
            earliest = i;
        }
    }
    // Keeps at most three alike: with three b entries of equal attributes, a fourth b removes the
    // first of them.
    if (same >= 3) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
    // The attributes are copied, since they point into input that is gone after this run.
    auto owned = std::make_shared<OwnedAttributes>();
    owned->strings.reserve(attributes.size() * 2);
    for (const TreeAttribute& a : attributes) {
        owned->strings.emplace_back(a.name);
        owned->strings.emplace_back(a.value);
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        owned->views.push_back({owned->strings[2 * i], owned->strings[2 * i + 1]});
    }
    Formatting entry;
    entry.tag = tag;
    entry.attributes = std::move(owned);
    entry.element = id;
    entry.at = open_.size() - 1;  // it was inserted last
    formatting_.push_back(std::move(entry));
}

// Removes entries up to and including the last marker; an empty list simply ends it.
void Builder::clear_to_marker() {
    while (!formatting_.empty()) {
        bool marker = formatting_.back().marker;
        formatting_.pop_back();
        if (marker) return;
    }
}

// The index of the last a entry after the last marker, or -1.
int Builder::last_anchor() const {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i].marker) return -1;
        if (formatting_[i].tag == GUMBO_TAG_A) return static_cast<int>(i);
    }
    return -1;
}

// The end tag of a formatting element, where it closes that element and what is open inside it
// (misnesting that moves nodes is left to Gumbo).
void Builder::adoption(GumboTag tag) {
    // An element of this name that is the current node but no longer an active formatting
    // element (the list keeps at most three alike) is simply closed.
    if (current() == tag) {
        // An element that has no entry, because a fourth alike pushed its entry out, still closes
        // when it is the current node.
        const std::uint64_t id = open_.back().id;
        if (std::none_of(formatting_.begin(), formatting_.end(),
                         [&](const Formatting& f) { return !f.marker && f.element == id; })) {
            pop();
            return;
        }
    }
    // The last entry of this tag after the last marker, or the list size when there is none.
    std::size_t found = formatting_.size();
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i].marker) break;
        if (formatting_[i].tag == tag) {
            found = i;
            break;
        }
    }
    if (found == formatting_.size()) {
        // No active element of this name: the end tag closes one open as any other end tag
        // does, where Gumbo ignores it.
        const long same = nearest_tag(tag);
        // An open element of this tag above the nearest special would be closed here, but Gumbo
        // leaves it open.
        if (same != kNowhere && same > nearest(kSpecials)) gumbo_differs_ = true;
        any_other_end_tag(tag, gumbo_normalized_tagname(tag));
        return;
    }
    // An entry whose element is already closed is only dropped from the list; the end tag does
    // nothing else.
    if (!is_open(formatting_[found])) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(found));
        return;
    }
    const std::size_t at = formatting_[found].at;
    // The exact element of the entry must be in scope, not just any element of its tag.
    const bool element_in_scope = static_cast<long>(at) >= nearest(kNormalBounds);
    // Gumbo asks whether any element of the name is in scope.
    if (element_in_scope != in_scope(tag, Scope::normal)) gumbo_differs_ = true;
    if (!element_in_scope) return;
    // A furthest block: nodes would move.
    if (nearest(kSpecials) > static_cast<long>(at)) give_up();
    // Gumbo would move nodes to a dialog, which it reads as special.
    if (nearest(kDialogs) > static_cast<long>(at)) gumbo_differs_ = true;
    while (open_.size() > at) pop();
    // Elements above it that have entries stay in the list, now closed. For <b><i>x</b>y, the end
    // tag closes i and b, drops b's entry, and reconstruct reopens i before y.
    formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(found));
}

// Empty text, as when the only character was a line feed removed after pre, changes nothing, not
// even the formatting elements.
void Builder::text_token(std::string_view text) {
    if (text.empty()) return;
    switch (mode_) {
        case Mode::body:
        case Mode::cell:
        case Mode::caption:
            reconstruct();
            insert_text(text);
            return;
        case Mode::table:
        case Mode::table_body:
        case Mode::row:
        case Mode::column_group:
            // Only white space can stay in table structure; any other text would be moved before
            // the table.
            if (!all_space(text)) give_up();  // text moved out of the table
            insert_text(text);
            return;
    }
}

// A handler returns true after changing the mode; the same token is then handled again in the new
// mode. The body mode never asks for that, so the loop ends.
void Builder::start_token(GumboTag tag, std::string_view name, Attributes attributes) {
    for (;;) {
        bool again = false;
        switch (mode_) {
            case Mode::body:
                body_start(tag, name, attributes);
                break;
            case Mode::table:
                again = table_start(tag, name, attributes);
                break;
            case Mode::table_body:
                again = table_body_start(tag, name, attributes);
                break;
            case Mode::row:
                again = row_start(tag, name, attributes);
                break;
            case Mode::cell:
                again = cell_start(tag, name, attributes);
                break;
            case Mode::caption:
                again = caption_start(tag, name, attributes);
                break;
            case Mode::column_group:
                again = column_group_start(tag, name, attributes);
                break;
        }
        if (!again) return;
    }
}

// Works as start_token does, with the end-tag handlers.
void Builder::end_token(GumboTag tag, std::string_view name) {
    for (;;) {
        bool again = false;
        switch (mode_) {
            case Mode::body:
                body_end(tag, name);
                break;
            case Mode::table:
                again = table_end(tag, name);
                break;
            case Mode::table_body:
                again = table_body_end(tag, name);
                break;
            case Mode::row:
                again = row_end(tag, name);
                break;
            case Mode::cell:
                again = cell_end(tag, name);
                break;
            case Mode::caption:
                again = caption_end(tag, name);
                break;
            case Mode::column_group:
                again = column_group_end(tag, name);
                break;
        }
        if (!again) return;
    }
}

// Dialog and search start as blocks do: they close an open paragraph.
void Builder::body_start(GumboTag tag, std::string_view name, Attributes attributes) {
    if (tag == kTagDialog || tag == kTagSearch) {
        close_p_in_button_scope();
        insert(tag, name, attributes);
        return;
    }
    switch (tag) {
        // Ignored here (the attributes of html would go to the root, which is never written).
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            return;
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
            // Elements with no content are closed right after opening.
            insert(tag, name, attributes);
            pop();
            return;
        case GUMBO_TAG_STYLE:
            // Left open: run writes its text and closes it right after the start tag.
            insert(tag, name, attributes);
            return;
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_P:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_MAIN:
            close_p_in_button_scope();
            insert(tag, name, attributes);
            return;
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
            close_p_in_button_scope();
            // A heading that is the current node is closed by any heading start, whatever its
            // level.
            if (heading(current())) pop();
            insert(tag, name, attributes);
            return;
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_LISTING:
            close_p_in_button_scope();
            insert(tag, name, attributes);
            // A line feed right after pre or listing is dropped by run.
            ignore_lf_ = true;
            return;
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            // Closing the previous item comes before closing the paragraph, as the standard orders
            // it.
            close_list_item(tag == GUMBO_TAG_LI);
            close_p_in_button_scope();
            insert(tag, name, attributes);
            return;
        case GUMBO_TAG_A:
            // An a start while an a entry is still active first runs the end tag of a; if the
            // entry survives, as when the older a is out of scope, the case is left to Gumbo.
            if (last_anchor() >= 0) {
                adoption(GUMBO_TAG_A);
                if (last_anchor() >= 0) give_up();
            }
            reconstruct();
            // insert runs before add_formatting, which records the element inserted last.
            add_formatting(tag, attributes, insert(tag, name, attributes));
            return;
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_OBJECT:
            reconstruct();
            insert(tag, name, attributes);
            // The marker keeps reconstruct and adoption from reaching the formatting elements
            // outside this one.
            add_marker();
            return;
        case GUMBO_TAG_TABLE:
            close_p_in_button_scope();
            // Quirks mode is not considered: a table always closes an open paragraph.
            insert(tag, name, attributes);
            mode_ = Mode::table;
            return;
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_WBR:
            // Void elements in text flow reopen closed formatting first, so they stand inside it.
            reconstruct();
            insert(tag, name, attributes);
            pop();
            return;
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
            // These do not reopen formatting, unlike the void elements above.
            insert(tag, name, attributes);
            pop();
            return;
        case GUMBO_TAG_HR:
            // A rule closes a paragraph but, unlike void elements in text flow, reopens no
            // formatting.
            close_p_in_button_scope();
            insert(tag, name, attributes);
            pop();
            return;
        // Left to Gumbo: forms and their controls, elements read as raw text or dropped before
        // the tree, foreign content, ruby, and a few with rules of their own.
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_IMAGE:
        case GUMBO_TAG_NOBR:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_MATH:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_RP:
        case GUMBO_TAG_RT:
        case GUMBO_TAG_RB:
        case GUMBO_TAG_RTC:
            // Each of these needs rules this builder does not have.
            give_up();
        default:
            // Nobr is not in this list; its start gives up above.
            if (formatting(tag)) {
                reconstruct();
                add_formatting(tag, attributes, insert(tag, name, attributes));
                return;
            }
            // Any other element, known or not, opens after the formatting elements are reopened.
            reconstruct();
            insert(tag, name, attributes);
            return;
    }
}

void Builder::body_end(GumboTag tag, std::string_view name) {
    // The end tag only closes an open dialog or search in normal scope.
    if (tag == kTagDialog || tag == kTagSearch) {
        if (in_scope(tag, Scope::normal)) close(tag);
        return;
    }
    switch (tag) {
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_HTML:
            // The root is the context's html and is never closed.
            return;  // no body element is open in a fragment
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_MAIN:
            // An end tag of a block with no such block in scope is ignored.
            if (in_scope(tag, Scope::normal)) close(tag);
            return;
        case GUMBO_TAG_FORM:
            give_up();
        case GUMBO_TAG_P:
            // An end tag of p with no paragraph in button scope opens an empty p and closes it at
            // once, so "</p>" alone yields "<p></p>".
            if (!in_scope(GUMBO_TAG_P, Scope::button)) insert_implied(GUMBO_TAG_P);
            close(GUMBO_TAG_P);
            return;
        case GUMBO_TAG_LI:
            // Li end tags look in list scope, so an ol or ul between them stops the search.
            if (in_scope(tag, Scope::list)) close(tag);
            return;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            if (in_scope(tag, Scope::normal)) close(tag);
            return;
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6: {
            // Any heading end tag closes the nearest heading of any level: with h2 open, "</h4>"
            // closes the h2.
            long at = kNowhere;
            for (GumboTag level : {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4,
                                   GUMBO_TAG_H5, GUMBO_TAG_H6}) {
                at = std::max(at, nearest_tag(level));
            }
            if (at == kNowhere || at < nearest(kNormalBounds)) return;
            // Implied end tags first, then everything above the nearest heading, then the heading
            // itself.
            generate_implied_end_tags(GUMBO_TAG_LAST);
            while (!heading(current())) pop();
            pop();
            return;
        }
        case GUMBO_TAG_A:
        case GUMBO_TAG_NOBR:
            // The a and nobr end tags take the formatting path; nobr starts give up, so no nobr is
            // ever open here.
            adoption(tag);
            return;
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_OBJECT: {
            // The marker these elements added is cleared once they close.
            const bool open = in_scope(tag, Scope::normal);
            // Gumbo looks for it in table scope, which these elements and cells do not end.
            if (open != in_scope(tag, Scope::table)) gumbo_differs_ = true;
            if (!open) return;
            close(tag);
            clear_to_marker();
            return;
        }
        case GUMBO_TAG_BR:
            // An end tag of br is read as a br start tag, with no attributes.
            reconstruct();
            insert_implied(GUMBO_TAG_BR);
            pop();
            return;
        case GUMBO_TAG_TEMPLATE:
            give_up();
        default:
            if (formatting(tag)) {
                adoption(tag);
                return;
            }
            // Every other end tag, known or not, goes to the generic rule.
            any_other_end_tag(tag, name);
            return;
    }
}

// An end tag that closes the nearest open element of its name, unless an element of the special
// kind is nearer. Elements of no known tag match by name.
void Builder::any_other_end_tag(GumboTag tag, std::string_view name) {
    // Whether Gumbo would match this end tag to any open element of a name it does not know.
    const bool unknown_to_gumbo = gumbo_plain(tag) && gumbo_names_.unknown_to_gumbo(name);
    long same = kNowhere;
    // Dialog and search are found by tag; only GUMBO_TAG_UNKNOWN is found by name.
    if (tag != GUMBO_TAG_UNKNOWN) {
        same = nearest_tag(tag);
    } else if (auto found = last_of_name_.find(name); found != last_of_name_.end()) {
        same = found->second;
    }
    // The indexes settle whether the end tag closes anything without a walk: if the nearest of its
    // name lies below the nearest special, the walk would stop at the special first.
    const long stop = nearest(kSpecials);
    if (same == kNowhere || same < stop) {
        // It closes nothing; Gumbo would close an element it does not know on the way.
        if (unknown_to_gumbo && nearest(kUnknownToGumbo) > stop) gumbo_differs_ = true;
        return;
    }
    // It closes the nearest of its name: all above it goes too.
    bool passed_dialog = false;
    // The walk goes down only as far as the match, and every element it passes is then closed, so
    // its cost follows what is closed.
    for (std::size_t i = open_.size(); i-- > 0;) {
        const Open& open = open_[i];
        if (open.tag == tag && (tag != GUMBO_TAG_UNKNOWN || unknown_names_[open.name] == name)) {
            // Gumbo would have stopped at a dialog, which it reads as special.
            if (passed_dialog) gumbo_differs_ = true;
            // No implied end tag is spared for unknown names; for a known tag its own elements
            // are.
            generate_implied_end_tags(tag == GUMBO_TAG_UNKNOWN ? GUMBO_TAG_LAST : tag);
            while (open_.size() > i) pop();
            return;
        }
        if (special(open.tag)) return;
        // Gumbo would close this one instead.
        if (unknown_to_gumbo && open.unknown_to_gumbo) gumbo_differs_ = true;
        if (open.tag == kTagDialog) passed_dialog = true;
    }
}

// Handles the start tags of table mode; it also serves the row group and row modes for the tags
// they do not take.
bool Builder::table_start(GumboTag tag, std::string_view name, Attributes attributes) {
    switch (tag) {
        case GUMBO_TAG_CAPTION:
            clear_to({GUMBO_TAG_TABLE});
            // The marker goes in before the caption, so formatting inside the caption stays inside
            // it.
            add_marker();
            insert(tag, name, attributes);
            mode_ = Mode::caption;
            return false;
        case GUMBO_TAG_COLGROUP:
            clear_to({GUMBO_TAG_TABLE});
            insert(tag, name, attributes);
            mode_ = Mode::column_group;
            return false;
        case GUMBO_TAG_COL:
            clear_to({GUMBO_TAG_TABLE});
            // A col with no colgroup opens an implied one and is handled again in column group
            // mode.
            insert_implied(GUMBO_TAG_COLGROUP);
            mode_ = Mode::column_group;
            return true;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
            clear_to({GUMBO_TAG_TABLE});
            insert(tag, name, attributes);
            mode_ = Mode::table_body;
            return false;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_TR:
            clear_to({GUMBO_TAG_TABLE});
            // A cell or row straight in a table opens an implied tbody and is handled again.
            insert_implied(GUMBO_TAG_TBODY);
            mode_ = Mode::table_body;
            return true;
        case GUMBO_TAG_TABLE:
            // A table start inside a table closes the outer one and is handled again; with no
            // table in table scope it is ignored.
            return close_table();
        case GUMBO_TAG_STYLE:
            // Style may stand in table structure; run then gives it its text and closes it.
            insert(tag, name, attributes);
            return false;
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_FORM:
            give_up();
        default:
            // Anything else takes the body rules with foster_ set, where any insertion into table
            // structure or any text gives up.
            foster_ = true;
            body_start(tag, name, attributes);
            foster_ = false;
            return false;
    }
}

// Handles the end tags of table mode; it also serves the row group and row modes for the tags they
// do not take.
bool Builder::table_end(GumboTag tag, std::string_view name) {
    switch (tag) {
        case GUMBO_TAG_TABLE:
            // With no table in table scope the end tag is ignored.
            close_table();
            return false;
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            // End tags of table parts, body and html are ignored in a table.
            return false;
        default:
            // The body rule applies with foster_ set, as for start tags.
            foster_ = true;
            body_end(tag, name);
            foster_ = false;
            return false;
    }
}

bool Builder::table_body_start(GumboTag tag, std::string_view name, Attributes attributes) {
    switch (tag) {
        case GUMBO_TAG_TR:
            // Everything above the nearest row group goes before the row opens.
            clear_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
            insert(tag, name, attributes);
            mode_ = Mode::row;
            return false;
        case GUMBO_TAG_TH:
        case GUMBO_TAG_TD:
            clear_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
            // A cell with no row opens an implied tr and is handled again in row mode.
            insert_implied(GUMBO_TAG_TR);
            mode_ = Mode::row;
            return true;
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
            // These close the open row group and are handled again in table mode; with none open
            // they are ignored.
            if (!in_scope(GUMBO_TAG_TBODY, Scope::table) &&
                !in_scope(GUMBO_TAG_THEAD, Scope::table) &&
                !in_scope(GUMBO_TAG_TFOOT, Scope::table)) {
                return false;
            }
            clear_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
            pop();
            mode_ = Mode::table;
            return true;
        default:
            return table_start(tag, name, attributes);
    }
}

bool Builder::table_body_end(GumboTag tag, std::string_view name) {
    switch (tag) {
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
            // An end tag of a row group that is not in table scope is ignored.
            if (!in_scope(tag, Scope::table)) return false;
            clear_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
            pop();
            mode_ = Mode::table;
            return false;
        case GUMBO_TAG_TABLE:
            // The table end tag closes the row group first and then is handled again in table
            // mode.
            if (!in_scope(GUMBO_TAG_TBODY, Scope::table) &&
                !in_scope(GUMBO_TAG_THEAD, Scope::table) &&
                !in_scope(GUMBO_TAG_TFOOT, Scope::table)) {
                return false;
            }
            clear_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
            pop();
            mode_ = Mode::table;
            return true;
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            // These end tags are ignored in a row group.
            return false;
        default:
            return table_end(tag, name);
    }
}

bool Builder::row_start(GumboTag tag, std::string_view name, Attributes attributes) {
    switch (tag) {
        case GUMBO_TAG_TH:
        case GUMBO_TAG_TD:
            // The cell opens right inside the row; the marker after it bounds its formatting.
            clear_to({GUMBO_TAG_TR});
            insert(tag, name, attributes);
            mode_ = Mode::cell;
            add_marker();
            return false;
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            // Table structure in a row closes the row and is handled again; with no row open it is
            // ignored.
            if (!in_scope(GUMBO_TAG_TR, Scope::table)) return false;
            clear_to({GUMBO_TAG_TR});
            pop();
            mode_ = Mode::table_body;
            return true;
        default:
            return table_start(tag, name, attributes);
    }
}

bool Builder::row_end(GumboTag tag, std::string_view name) {
    switch (tag) {
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD: {
            // Tr and table end tags need a row in scope; row-group end tags need that row group.
            GumboTag needed = tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TABLE ? GUMBO_TAG_TR : tag;
            if (!in_scope(needed, Scope::table)) return false;
            clear_to({GUMBO_TAG_TR});
            pop();
            mode_ = Mode::table_body;
            // Only the row's own end tag is done once the row closes; the others go on in row
            // group mode.
            return tag != GUMBO_TAG_TR;
        }
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            // These end tags are ignored in a row.
            return false;
        default:
            return table_end(tag, name);
    }
}

bool Builder::cell_start(GumboTag tag, std::string_view name, Attributes attributes) {
    switch (tag) {
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            // Table structure inside a cell closes the cell and is handled again; with no cell in
            // table scope it is ignored.
            if (!in_scope(GUMBO_TAG_TH, Scope::table) && !in_scope(GUMBO_TAG_TD, Scope::table)) {
                return false;
            }
            close_cell();
            return true;
        default:
            // Everything else in a cell follows the body rules without fostering.
            body_start(tag, name, attributes);
            return false;
    }
}

bool Builder::cell_end(GumboTag tag, std::string_view name) {
    switch (tag) {
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            // A cell end tag with no such cell in table scope is ignored; otherwise the cell
            // closes and row mode follows.
            if (!in_scope(tag, Scope::table)) return false;
            close_table_cell(tag);
            return false;
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_HTML:
            return false;
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            // These close the cell and are handled again in row mode, but only while their own
            // element is in table scope.
            if (!in_scope(tag, Scope::table)) return false;
            close_cell();
            return true;
        default:
            body_end(tag, name);
            return false;
    }
}

bool Builder::caption_start(GumboTag tag, std::string_view name, Attributes attributes) {
    switch (tag) {
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            // Table structure inside a caption closes it and is handled again; with no caption in
            // table scope it is ignored.
            if (!in_scope(GUMBO_TAG_CAPTION, Scope::table)) return false;
            close_caption();
            return true;
        default:
            body_start(tag, name, attributes);
            return false;
    }
}

bool Builder::caption_end(GumboTag tag, std::string_view name) {
    switch (tag) {
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_TABLE:
            if (!in_scope(GUMBO_TAG_CAPTION, Scope::table)) return false;
            close_caption();
            // The caption end tag is done once the caption closes; a table end tag goes on in
            // table mode.
            return tag == GUMBO_TAG_TABLE;
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TR:
            // These end tags are ignored in a caption.
            return false;
        default:
            body_end(tag, name);
            return false;
    }
}

bool Builder::column_group_start(GumboTag tag, std::string_view name, Attributes attributes) {
    // A second html start tag is ignored here as in body.
    if (tag == GUMBO_TAG_HTML) return false;
    // The mode assumes a colgroup is current; anything else is left to Gumbo.
    if (current() != GUMBO_TAG_COLGROUP) give_up();
    if (tag == GUMBO_TAG_COL) {
        insert(tag, name, attributes);
        pop();
        return false;
    }
    // Any other start tag closes the colgroup and is handled again in table mode.
    pop();
    mode_ = Mode::table;
    return true;
}

bool Builder::column_group_end(GumboTag tag, std::string_view /*name*/) {
    // An end tag of col is ignored.
    if (tag == GUMBO_TAG_COL) return false;
    if (current() != GUMBO_TAG_COLGROUP) give_up();
    pop();
    mode_ = Mode::table;
    // The colgroup's own end tag is done once it closes; any other end tag is handled again in
    // table mode.
    return tag != GUMBO_TAG_COLGROUP;
}

// Reads a compact syntax only: "<name>" or "<name a=\"v\" b=\"w\">" with one space before each
// attribute, "</name>", and text with no '<'. It returns where the first token not wholly present
// starts, so the same tail must come again, with more bytes, in the next feed.
std::size_t Builder::run(std::string_view in) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    // The standard's rules by name: isindex and menuitem are elements of no particular rule,
    // dialog and search have rules Gumbo's tag numbers leave out.
    auto tag_of = [this](std::string_view name) {
        // A mail repeats a few names many times: the last tag found for a name is remembered by
        // its length and last letter.
        const unsigned char last = name.empty() ? 0 : static_cast<unsigned char>(name.back());
        // Worked example: "div" has length 3 and ends in 'v' (118), so its slot is (3*31 + 118) %
        // 64 = 19.
        TagMemo& memo = tag_memo_[(name.size() * 31 + last) % tag_memo_.size()];
        // The empty test keeps an empty name from matching a slot that holds nothing.
        if (!name.empty() && std::string_view(memo.name) == name) return memo.tag;
        GumboTag tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
        switch (tag) {
            // Gumbo numbers these, but the standard gives them no rule of their own, so they are
            // read as unknown.
            case GUMBO_TAG_ISINDEX:
            case GUMBO_TAG_MENUITEM:
                tag = GUMBO_TAG_UNKNOWN;
                break;
            case GUMBO_TAG_UNKNOWN:
                // Names Gumbo does not number get the builder's own numbers for dialog and search.
                tag = name == "dialog" ? kTagDialog : name == "search" ? kTagSearch : tag;
                break;
            default:
                break;
        }
        // Names longer than the slot's inline room are not kept, so remembering them costs no
        // allocation.
        if (!name.empty() && name.size() <= kTagMemoLongest) {
            memo.name.assign(name);
            memo.tag = tag;
        }
        return tag;
    };
    while (i < n) {
        if (in[i] != '<') {
            std::size_t end = std::min(in.find('<', i), n);
            // Text that runs to the end of the input may have its last character split between
            // this input and the next.
            if (end == n) {
                // The text may go on: it is read up to its last whole character.
                std::size_t last = n;
                // Steps back over UTF-8 continuation bytes at the end.
                while (last > i && (static_cast<unsigned char>(in[last - 1]) & 0xC0) == 0x80) {
                    --last;
                }
                // Then over the lead byte they belong to, if there is one.
                if (last > i && static_cast<unsigned char>(in[last - 1]) >= 0xC0) --last;
                std::size_t whole = last;
                if (last < n) {
                    const auto lead = static_cast<unsigned char>(in[last]);
                    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                    // Keeps the character when all its bytes are there. With "ab" and C3 at the
                    // end, only "ab" is read; with "ab" and C3 A9, all four bytes are.
                    if (n - last >= length) whole = n;
                } else {
                    whole = n;
                }
                end = whole;
                // Nothing whole yet: the caller gives this tail again with more bytes. Text that
                // goes on in the next input thus reaches the sink in more than one piece.
                if (end == i) return i;
            }
            std::string_view text = in.substr(i, end - i);
            i = end;
            // The flag is spent by the first text whether or not that text starts with a line
            // feed.
            if (ignore_lf_) {
                ignore_lf_ = false;
                if (text.front() == '\n') text.remove_prefix(1);
            }
            // Text the tree builder would rewrite is left to Gumbo.
            if (!plain_text(text)) give_up();
            text_token(text);
            continue;
        }
        const std::size_t close = in.find('>', i);
        // A tag with no '>' yet is read again with the next input.
        if (close == std::string_view::npos) return i;
        if (i + 1 < n && in[i + 1] == '/') {
            ignore_lf_ = false;
            // The name is everything between "</" and '>'.
            const std::string_view name = in.substr(i + 2, close - i - 2);
            end_token(tag_of(name), name);
            i = close + 1;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && in[j] != ' ' && in[j] != '>') ++j;
        const std::string_view name = in.substr(i + 1, j - i - 1);
        attributes_.clear();
        bool whole = true;
        while (j < n && in[j] == ' ') {
            ++j;
            // A slash after the space ends the attributes; the tag is then treated like any other
            // start tag.
            if (j < n && in[j] == '/') {
                ++j;
                break;
            }
            // An attribute's name runs up to the next `="` and its value up to the next quote, so
            // a value never holds a quote.
            std::size_t equals = in.find("=\"", j);
            std::size_t quote =
                equals == std::string_view::npos ? equals : in.find('"', equals + 2);
            if (quote == std::string_view::npos) {
                // A missing quote may mean the tag is cut off; the whole tag is read again with
                // the next input.
                whole = false;
                break;
            }
            TreeAttribute attribute{in.substr(j, equals - j),
                                    in.substr(equals + 2, quote - equals - 2)};
            j = quote + 1;
            // A repeated name keeps only its first value.
            if (std::none_of(attributes_.begin(), attributes_.end(),
                             [&](const TreeAttribute& a) { return a.name == attribute.name; })) {
                attributes_.push_back(attribute);
            }
        }
        // A tag cut off at the end of the input is read again later.
        if (!whole || j >= n) return i;
        // Anything but '>' after the attributes, or a tag with no name, is outside the compact
        // syntax.
        if (in[j] != '>' || name.empty()) give_up();
        const GumboTag tag = tag_of(name);
        std::string_view style_text;
        std::size_t next = j + 1;
        if (tag == GUMBO_TAG_STYLE) {
            // Its text, as it stands, up to its end tag (the tree's input always writes one).
            const std::size_t end = in.find("</style>", next);
            if (end == std::string_view::npos) return i;
            style_text = in.substr(next, end - next);
            // Skips the eight characters of "</style>".
            next = end + 8;
        }
        for (const TreeAttribute& a : attributes_) {
            if (!plain_text(a.value)) give_up();
        }
        ignore_lf_ = false;
        // Renamed tags are passed to GumboNames in input order, so its answers match Gumbo's
        // input.
        if (gumbo_rename(tag) != kNotRenamed) {
            gumbo_names_.tree_name(name, true);
            // Past four distinct names two of these blocks share one in Gumbo's input.
            if (gumbo_names_.block_names_full()) gumbo_differs_ = true;
        }
        // For style the attribute check comes before the element opens, so a give-up there leaves
        // the sink with no open style.
        start_token(tag, name, attributes_);
        if (tag == GUMBO_TAG_STYLE) {
            // Every mode's path inserts the style as the current node; the check guards that, and
            // the text must need no rewriting.
            if (current() != GUMBO_TAG_STYLE || !plain_text(style_text)) give_up();
            // The text goes to the sink directly, with no reconstruction of formatting and no
            // fostering check.
            if (!style_text.empty()) sink_.text(style_text);
            // Closes the style right after its text, as its end tag would.
            pop();
        }
        i = next;
    }
    // All input was read as whole tokens.
    return i;
}

}  // namespace

// Holds the builder behind a pointer, so the header need not show it, and the give-up latch.
struct CompactTree::State {
    explicit State(TreeSink& sink) : builder(sink) {}
    Builder builder;
    bool gave_up = false;
};

CompactTree::CompactTree(TreeSink& sink) : state_(std::make_unique<State>(sink)) {}

CompactTree::~CompactTree() = default;

// After a give-up every later call returns nothing. With `end` set, input left unread, as an
// unfinished tag, gives up; otherwise every open element is closed.
std::optional<std::size_t> CompactTree::feed(std::string_view input, bool end) {
    if (state_->gave_up) return std::nullopt;
    try {
        std::size_t read = state_->builder.run(input);
        if (end) {
            if (read != input.size()) give_up();
            state_->builder.finish();
        }
        return read;
    } catch (const GiveUp&) {
        state_->gave_up = true;
        return std::nullopt;
    }
}

// Meaningful also after a give-up, for what was read before it.
bool CompactTree::gumbo_differs() const {
    return state_->builder.gumbo_differs();
}

// Builds a whole input at once; true when the tree was built without giving up. On false the sink
// may already have received part of the tree.
bool build_tree(std::string_view input, TreeSink& sink) {
    return CompactTree(sink).feed(input, true).has_value();
}

}  // namespace lumarth::mail::html
