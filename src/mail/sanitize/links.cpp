#include "core/url.h"
#include "core/utf8.h"
#include "mail/sanitize/sanitize.h"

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

}  // namespace

void add_link(std::vector<MessageLink>& links, std::string_view href_in, std::string_view text) {
    // A full list takes nothing more: no need to read the link.
    if (links.size() >= kMaxLinks) return;
    std::string_view href = core::trim_unicode_white_space(href_in);
    if (href.empty() || href.size() > kMaxHrefBytes) return;
    auto url = core::url_parse_link(href);
    if (!url) return;
    std::string host;
    if (url->scheme == "http" || url->scheme == "https") {
        if (url->opaque) return;
        host = url->host;
    } else if (url->scheme == "mailto") {
        std::size_t at = url->path.rfind('@');
        if (at == std::string::npos) return;
        host = url->path.substr(at + 1);
    } else {
        return;
    }
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (host.empty()) return;
    std::string normalised = url->serialize();
    if (links.size() >= kMaxLinks) return;
    for (const MessageLink& link : links) {
        if (link.href == normalised) return;
    }

    MessageLink link;
    link.text = cut_characters(collapse_white_space(text), kMaxTextChars);
    std::optional<std::string> named = domain_in_text(link.text);
    if (named) {
        std::optional<std::string> real = registrable_domain(host);
        link.misleading = !real || *real != *named;
    }
    if (link.text.empty()) link.text = normalised;
    link.href = std::move(normalised);
    link.host = std::move(host);
    links.push_back(std::move(link));
}

}  // namespace lumarth::mail
