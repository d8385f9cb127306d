#include <algorithm>

#include "core/url.h"
#include "core/utf8.h"
#include "mail/sanitize/analysis.h"

namespace lumarth::mail {
namespace {

constexpr std::size_t kMaxHrefBytes = 2048;
constexpr std::size_t kMaxTextChars = 200;

// Runs of Unicode white space become one blank; none at either end.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    std::size_t i = 0;
    while (i < text.size()) {
        core::Utf8Sequence seq = core::utf8_next(text.substr(i));
        if (seq.valid && core::is_unicode_white_space(seq.code_point)) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out += ' ';
            pending_blank = false;
            if (seq.valid) {
                out.append(text.substr(i, seq.length));
            } else {
                out += "\xEF\xBF\xBD";
            }
        }
        i += seq.length;
    }
    return out;
}

// The first `limit` characters and "…" when the text is longer.
std::string cut_characters(std::string text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) {
            text.resize(i);
            text += "\u2026";
            return text;
        }
        ++chars;
    }
    return text;
}

// Whether a text naming a site misleads about a link to `host`: it names a registrable domain and
// the host is not in it.
bool names_another_site(const std::optional<std::string>& named, std::string_view host) {
    if (!named) return false;
    std::optional<std::string> real = registrable_domain(host);
    return !real || *real != *named;
}

}  // namespace

bool may_name_a_site(std::string_view text) {
    return text.find('.') != std::string_view::npos;
}

std::string link_text(std::string_view text) {
    return cut_characters(collapse_white_space(text), kMaxTextChars);
}

LinkOccurrence add_link_occurrence(std::vector<MessageLink>& links, std::string_view href_in,
                                   std::string_view text_in) {
    const bool full = links.size() >= kMaxLinks;
    std::optional<std::string> text;
    std::optional<std::string> named;
    if (full) {
        // A full list takes nothing more; an occurrence can only flag a listed link, and only
        // with a text that names a site.
        if (!may_name_a_site(text_in) ||
            std::all_of(links.begin(), links.end(),
                        [](const MessageLink& link) { return link.misleading; })) {
            return {LinkOccurrence::Kind::not_read};
        }
        text = link_text(text_in);
        named = domain_in_text(*text);
        if (!named) return {LinkOccurrence::Kind::not_read};
    }
    std::string_view href = core::trim_unicode_white_space(href_in);
    if (href.empty() || href.size() > kMaxHrefBytes) return {LinkOccurrence::Kind::not_listed};
    auto url = core::url_parse_link(href);
    if (!url) return {LinkOccurrence::Kind::not_listed};
    std::string host;
    if (url->scheme == "http" || url->scheme == "https") {
        if (url->opaque) return {LinkOccurrence::Kind::not_listed};
        host = url->host;
    } else if (url->scheme == "mailto") {
        std::size_t at = url->path.rfind('@');
        if (at == std::string::npos) return {LinkOccurrence::Kind::not_listed};
        host = url->path.substr(at + 1);
    } else {
        return {LinkOccurrence::Kind::not_listed};
    }
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (host.empty()) return {LinkOccurrence::Kind::not_listed};
    std::string normalised = url->serialize();
    if (!text) {
        text = link_text(text_in);
        named = domain_in_text(*text);
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i].href != normalised) continue;
        // The first occurrence is the one listed; any occurrence whose text names another site
        // makes the address misleading, wherever it stands.
        if (!links[i].misleading) links[i].misleading = names_another_site(named, host);
        return {LinkOccurrence::Kind::listed, i};
    }
    if (full) return {LinkOccurrence::Kind::not_listed};

    MessageLink link;
    link.text = std::move(*text);
    link.misleading = names_another_site(named, host);
    if (link.text.empty()) link.text = normalised;
    link.href = std::move(normalised);
    link.host = std::move(host);
    links.push_back(std::move(link));
    return {LinkOccurrence::Kind::listed, links.size() - 1};
}

void flag_if_misleading(MessageLink& link, std::string_view text) {
    if (link.misleading || !may_name_a_site(text)) return;
    link.misleading = names_another_site(domain_in_text(link_text(text)), link.host);
}

void add_link(std::vector<MessageLink>& links, std::string_view href, std::string_view text) {
    add_link_occurrence(links, href, text);
}

}  // namespace lumarth::mail
