#pragma once

// sanitize_css once per distinct CSS text of a message: the analysis counts from it, the tree's
// input and the serialiser write from it. A style element's text is a style sheet, which the
// serialiser writes in sanitize_style_sheet's form.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/sanitize/sanitize.h"

namespace lumarth::mail {

// sanitize_css of a style element's text, read as a style sheet: "<!--" and "-->" between its
// top-level rules, which CSS ignores, go first; and its selectors are made to match the view as
// the body's writer writes it: a type selector of an element the writer may rename (p, li, dd,
// dt, h1 to h6, rt, rp, rtc, a) matches the renamed element too (it carries the class
// "lumarth-was-" and its name), and not the names it is renamed to (div, hgroup, span); ":link"
// and ":any-link" match the view's links, which keep no href. Specificities stay as written.
SanitizedCss sanitize_style_sheet(std::string_view css);

class CssCache {
public:
    struct Entry {
        std::string css;                  // sanitize_css's text
        std::uint32_t remote_images = 0;  // and its count
        std::size_t index = 0;            // in the order first seen
    };

    static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

    // The declarations' form (a style attribute's), made once per text.
    const Entry& get(std::string_view css);
    const Entry* at(std::size_t index) const;
    // The style sheet's form (sanitize_style_sheet's, a style element's), made on first use; its
    // index is kNoIndex.
    const Entry* find(std::string_view css) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::unique_ptr<Entry>, Hash, std::equal_to<>> by_text_;
    std::vector<const Entry*> by_index_;
    mutable std::unordered_map<std::string, std::unique_ptr<Entry>, Hash, std::equal_to<>> sheets_;
};

}  // namespace lumarth::mail
