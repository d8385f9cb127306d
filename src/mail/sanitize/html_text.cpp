#include "mail/sanitize/html_text.h"

#include <algorithm>
#include <iterator>

#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail {
namespace {

constexpr std::string_view kBlocks[] = {
    "address", "article", "aside",      "blockquote", "caption", "center", "dd",   "details", "div",
    "dl",      "dt",      "figcaption", "figure",     "footer",  "form",   "h1",   "h2",      "h3",
    "h4",      "h5",      "h6",         "header",     "hr",      "li",     "main", "nav",     "ol",
    "p",       "pre",     "section",    "summary",    "table",   "tr",     "ul"};

constexpr std::string_view kHidden[] = {"script",   "style",  "title",   "noscript", "template",
                                        "textarea", "iframe", "noembed", "noframes"};

bool one_of(std::string_view name, const auto& names) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::string html_to_text(std::string_view html) {
    std::string out;
    std::string hidden;  // the element whose content is skipped
    int pre = 0;
    auto line_break = [&](int wanted) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (out.empty()) return;
        int have = 0;
        for (auto it = out.rbegin(); it != out.rend() && *it == '\n' && have < wanted; ++it) ++have;
        out.append(static_cast<std::size_t>(wanted - have), '\n');
    };

    html::Tokenizer tokenizer(html);
    while (auto token = tokenizer.next()) {
        const std::string& name = token->tag.name;
        if (!hidden.empty()) {
            if (token->kind == html::TokenKind::end_tag && name == hidden) hidden.clear();
            continue;
        }
        switch (token->kind) {
            case html::TokenKind::start_tag:
                if (one_of(name, kHidden)) {
                    if (name == "script") {
                        tokenizer.switch_to(html::TextState::script_data);
                    } else if (name == "title" || name == "textarea") {
                        tokenizer.switch_to(html::TextState::rcdata);
                    } else if (name != "template") {
                        tokenizer.switch_to(html::TextState::rawtext);
                    }
                    if (!token->tag.self_closing) hidden = name;
                } else if (name == "br") {
                    while (!out.empty() && out.back() == ' ') out.pop_back();
                    out += '\n';
                } else if (name == "td" || name == "th") {
                    if (!out.empty() && out.back() != '\n' && out.back() != ' ') out += ' ';
                } else if (one_of(name, kBlocks)) {
                    line_break(name == "p" ? 2 : 1);
                    if (name == "pre") ++pre;
                } else if (name == "plaintext" || name == "xmp") {
                    tokenizer.switch_to(name == "plaintext" ? html::TextState::plaintext
                                                            : html::TextState::rawtext);
                }
                break;
            case html::TokenKind::end_tag:
                if (one_of(name, kBlocks)) {
                    line_break(name == "p" ? 2 : 1);
                    if (name == "pre" && pre > 0) --pre;
                }
                break;
            case html::TokenKind::text:
                if (pre > 0) {
                    out += token->data;
                    break;
                }
                for (char c : token->data) {
                    if (is_blank(c)) {
                        if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
                    } else if (c != '\0') {
                        out += c;
                    }
                }
                break;
            case html::TokenKind::comment:
            case html::TokenKind::doctype:
                break;
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

}  // namespace lumarth::mail
