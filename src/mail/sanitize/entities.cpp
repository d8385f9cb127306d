/*
 * Finds the longest named character reference at the start of a text by binary search over a
 * compiled-in table. The table must be sorted by name in byte order, because lower_bound relies on
 * it.
 */
#include "mail/sanitize/entities.h"

#include <algorithm>
#include <iterator>

namespace lumarth::mail::html {
namespace {

constexpr NamedReference kReferences[] = {
#include "mail/sanitize/entities_table.inc"
};
constexpr std::size_t kLongestName = 32;

}  // namespace

const NamedReference* longest_named_reference(std::string_view text) {
    // Names are letters and digits with an optional final ";": only that prefix can match.
    std::size_t limit = 0;
    // The scan stops at 32 bytes, just past a ";", or at the first other byte; for "amp;x" it
    // stops at 4.
    while (limit < text.size() && limit < kLongestName) {
        unsigned char c = static_cast<unsigned char>(text[limit]);
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == ';') {
            ++limit;
            break;
        }
        if (!alnum) break;
        ++limit;
    }
    // Tried longest first, so "amp;" wins over the legacy "amp", and "ampx" falls back to "amp".
    for (std::size_t length = limit; length > 0; --length) {
        std::string_view candidate = text.substr(0, length);
        auto it = std::lower_bound(
            std::begin(kReferences), std::end(kReferences), candidate,
            [](const NamedReference& row, std::string_view key) { return row.name < key; });
        if (it != std::end(kReferences) && it->name == candidate) return &*it;
    }
    return nullptr;
}

}  // namespace lumarth::mail::html
