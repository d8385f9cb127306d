#pragma once

// What a sanitised body must never hold, and the tree it writes, shared by the sanitiser's fuzz
// target and the tests.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::fuzz {

// The first element or attribute of a sanitised body that could run or load something, or none.
// The body is the serialiser's markup: text holds no raw "<", and attribute values are quoted.
inline std::optional<std::string> unsafe_markup(std::string_view body) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    auto name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == ':' || c == '_';
    };
    for (std::size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at)) {
        std::size_t i = at + 1;
        if (i < body.size() && body[i] == '/') ++i;
        std::string name;
        while (i < body.size() && name_char(body[i])) name += lower(body[i++]);
        for (std::string_view bad : {"script", "iframe", "svg", "math", "object", "embed"}) {
            if (name == bad) return "element <" + name + ">";
        }
        // The attributes, up to the end of the tag.
        while (i < body.size() && body[i] != '>') {
            if (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '/') {
                ++i;
                continue;
            }
            std::string attribute;
            while (i < body.size() && body[i] != '=' && body[i] != '>' && body[i] != ' ' &&
                   body[i] != '/') {
                attribute += lower(body[i++]);
            }
            if (attribute.starts_with("on")) return "event handler " + attribute;
            if (i < body.size() && body[i] == '=') {
                ++i;
                if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
                    std::size_t close = body.find(body[i], i + 1);
                    i = close == std::string_view::npos ? body.size() : close + 1;
                } else {
                    while (i < body.size() && body[i] != ' ' && body[i] != '>') ++i;
                }
            }
        }
        at = i;
    }
    return std::nullopt;
}

// The tree a sanitised body writes, as an outline: per element "<name" and its attributes as
// ` name="value"` (the value as it reads), ">", its content, "</>" (void elements too); text as
// it reads with "&", "<", ">" and the carriage return written as references; no text of a style
// element; no line feed right after a pre's start tag, which the parser drops. None where the body
// is not written as the serialiser writes it: attribute values quoted, every element but the
// void ones closed by its own end tag, no references but those it writes.
inline std::optional<std::string> written_outline(std::string_view body) {
    auto decode = [](std::string_view text, std::string& out) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '<' || text[i] == '>') return false;
            if (text[i] != '&') {
                out += text[i];
                continue;
            }
            bool known = false;
            for (auto [reference, character] :
                 {std::pair<std::string_view, std::string_view>{"&amp;", "&"},
                  {"&lt;", "<"},
                  {"&gt;", ">"},
                  {"&quot;", "\""},
                  {"&nbsp;", "\xC2\xA0"},
                  {"&#13;", "\r"}}) {
                if (text.substr(i, reference.size()) == reference) {
                    out += character;
                    i += reference.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) return false;
        }
        return true;
    };
    auto escape = [](std::string_view text, std::string& out) {
        for (char c : text) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    out += c;
            }
        }
    };
    auto is_void = [](std::string_view name) {
        for (std::string_view v : {"area", "br", "col", "hr", "img", "wbr"}) {
            if (name == v) return true;
        }
        return false;
    };
    std::string out, text;
    std::vector<std::string> open;
    std::size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '<') {
            std::size_t end = std::min(body.find('<', i), body.size());
            text.clear();
            if (!decode(body.substr(i, end - i), text)) return std::nullopt;
            escape(text, out);
            i = end;
            continue;
        }
        if (body.substr(i, 2) == "</") {
            std::size_t end = body.find('>', i);
            if (end == std::string_view::npos || open.empty()) return std::nullopt;
            if (body.substr(i + 2, end - i - 2) != open.back()) return std::nullopt;
            open.pop_back();
            out += "</>";
            i = end + 1;
            continue;
        }
        std::size_t j = i + 1;
        while (j < body.size() &&
               ((body[j] >= 'a' && body[j] <= 'z') || (body[j] >= '0' && body[j] <= '9'))) {
            ++j;
        }
        const std::string name(body.substr(i + 1, j - i - 1));
        if (name.empty()) return std::nullopt;
        out += '<';
        out += name;
        while (j < body.size() && body[j] == ' ') {
            const std::size_t equals = body.find("=\"", j);
            const std::size_t quote =
                equals == std::string_view::npos ? equals : body.find('"', equals + 2);
            if (quote == std::string_view::npos) return std::nullopt;
            const std::string_view attribute = body.substr(j + 1, equals - j - 1);
            if (attribute.empty() || attribute.find_first_of(" <>/") != std::string_view::npos) {
                return std::nullopt;
            }
            text.clear();
            if (!decode(body.substr(equals + 2, quote - equals - 2), text)) return std::nullopt;
            out += ' ';
            out += attribute;
            out += "=\"";
            out += text;
            out += '"';
            j = quote + 1;
        }
        if (j >= body.size() || body[j] != '>') return std::nullopt;
        out += '>';
        i = j + 1;
        if (is_void(name)) {
            out += "</>";
            continue;
        }
        open.push_back(name);
        if (name == "style") {
            const std::size_t end = body.find("</style>", i);
            if (end == std::string_view::npos) return std::nullopt;
            i = end;
        } else if (name == "pre" && i < body.size() && body[i] == '\n') {
            ++i;
        }
    }
    if (!open.empty()) return std::nullopt;
    return out;
}

// The most elements and formatting elements a body holds open at once. Read again, a body that
// reaches the sanitiser's limits (512 open elements, 16 formatting elements that may still be
// active; the tree builder may have reopened more than the limit let through) loses elements
// past them, so it is not the same tree by design.
struct Nesting {
    std::size_t depth = 0;
    std::size_t formatting = 0;
};

inline Nesting nesting(std::string_view body) {
    auto formatting = [](std::string_view name) {
        for (std::string_view f : {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                                   "strike", "strong", "tt", "u"}) {
            if (name == f) return true;
        }
        return false;
    };
    Nesting deepest, now;
    std::vector<bool> open;  // whether each open element is a formatting one
    for (std::size_t at = body.find('<'); at != std::string_view::npos;
         at = body.find('<', at + 1)) {
        std::size_t end = body.find_first_of(" >", at);
        if (end == std::string_view::npos) break;
        if (body[at + 1] == '/') {
            if (open.empty()) continue;
            if (open.back()) --now.formatting;
            --now.depth;
            open.pop_back();
            continue;
        }
        const std::string_view name = body.substr(at + 1, end - at - 1);
        if (name == "area" || name == "br" || name == "col" || name == "hr" || name == "img" ||
            name == "wbr") {
            continue;
        }
        open.push_back(formatting(name));
        ++now.depth;
        if (open.back()) ++now.formatting;
        deepest.depth = std::max(deepest.depth, now.depth);
        deepest.formatting = std::max(deepest.formatting, now.formatting);
        if (name == "style") at = body.find("</style>", at) - 1;
    }
    return deepest;
}

}  // namespace lumarth::fuzz
