#pragma once

#include <cstddef>
#include <string_view>

namespace lumarth::mail::html {

struct NamedReference {
    std::string_view name;         // without "&"; ends in ";" unless it is a legacy form
    std::string_view replacement;  // UTF-8
};

// The longest named character reference that `text` starts with, or null.
const NamedReference* longest_named_reference(std::string_view text);

}  // namespace lumarth::mail::html
