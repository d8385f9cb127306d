#pragma once

// sanitize_css once per distinct CSS text of a message: the analysis counts from it, the tree's
// input and the serialiser write from it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/sanitize/sanitize.h"

namespace lumarth::mail {

class CssCache {
public:
    struct Entry {
        std::string css;                  // sanitize_css's text
        std::uint32_t remote_images = 0;  // and its count
        std::size_t index = 0;            // in the order first seen
    };

    const Entry& get(std::string_view css);
    const Entry* at(std::size_t index) const;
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
};

}  // namespace lumarth::mail
