#pragma once

// The link and picture analysis of a message's HTML, fed the tokens of the one reading (read.h).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail {

// What became of one occurrence of a link handed to add_link_occurrence.
struct LinkOccurrence {
    enum class Kind {
        listed,      // added as links[index], or found there already (its text may flag it)
        not_listed,  // its address can never be listed: refused, or the list is full without it
        not_read,    // the list is full and its text could flag none: the address was not read
    };
    Kind kind;
    std::size_t index = 0;
};

// add_link, telling what became of the occurrence. A link listed already is flagged misleading
// when this occurrence's text names another site, though the first occurrence's text stays.
LinkOccurrence add_link_occurrence(std::vector<MessageLink>& links, std::string_view href,
                                   std::string_view text);

// The same for another occurrence of a listed link, known to be that link.
void flag_if_misleading(MessageLink& link, std::string_view text);

// Whether a link's text may name a site (a domain has a dot); one that cannot needs no closer look.
bool may_name_a_site(std::string_view text);

// A link's text as it is listed: white space collapsed, at most 200 characters and "…".
std::string link_text(std::string_view text);

class HtmlAnalysis {
public:
    HtmlAnalysis(std::vector<MessageLink>& links, CssCache& css) : links_(links), css_(css) {}

    // Tokens as the tokenizer reads them when it switches its text state after every start tag
    // that has one (text_state_after).
    void take(const html::Token& token);
    HtmlCounts finish();

    // The attributes it reads, of any element.
    static bool reads_attribute(std::string_view name);

private:
    struct OpenLink {
        std::string href;
        std::string text;
        std::optional<std::string> picture_text;
    };
    void close_link();
    void finish_style();
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    static constexpr std::uint32_t kNotListed = UINT32_MAX;
    // Each href read, with the index of its link in the list, or kNotListed.
    using HrefMap = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;
    // Adds an href within the memory the analysis keeps for what it read before.
    void remember(std::string href, std::uint32_t listed_at);
    static constexpr std::size_t kMaxRememberedBytes = 256 * 1024;
    static constexpr std::size_t kEntryBytes = 64;  // what an entry costs besides its text

    std::vector<MessageLink>& links_;
    CssCache& css_;
    HtmlCounts counts_;
    std::optional<OpenLink> open_;
    std::optional<std::string> style_text_;
    // The hrefs of links read so far (within the memory below).
    HrefMap read_hrefs_;
    std::size_t remembered_bytes_ = 0;
};

}  // namespace lumarth::mail
