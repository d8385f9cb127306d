#pragma once

// What a sanitised body must never hold, shared by the sanitiser's fuzz target and the unit test
// that shows each check can fire.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace lumarth::fuzz
