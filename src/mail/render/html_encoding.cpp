/*
 * Finds the encoding an HTML part declares in its own markup by stepping through at most its first
 * 1024 bytes. Comments and "<!", "</" and "<?" blocks are skipped whole, and ordinary tags are
 * passed over attribute by attribute. Each "<meta" tag is read through Reader::attribute into
 * meta_encoding, which weighs its charset, content and http-equiv attributes. The first meta that
 * settles an encoding ends the scan. Names and values come back lower-cased, so the later
 * comparisons and the label lookup match any case as written.
 */
#include "mail/render/html_encoding.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lumarth::mail {
namespace {

// The scan never looks past this many bytes; an attribute cut off at the limit reads as absent,
// just as one cut off by the input's end does.
constexpr std::size_t kPrescanBytes = 1024;

bool space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() < lower_word.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        if (lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

struct Attribute {
    std::string name;
    std::string value;
};

// The standard's "get an attribute": none at the tag's end or the input's.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool at_end() const { return at_ >= bytes_.size(); }
    std::size_t at() const { return at_; }
    void move_to(std::size_t at) { at_ = at; }
    std::string_view rest() const { return bytes_.substr(std::min(at_, bytes_.size())); }

    // Gives none when the tag or the input ends first, and leaves the reader on the '>' rather
    // than past it. A name with no '=' comes back with an empty value. A leading '=' becomes part
    // of the name, because '=' only ends a name that already has a character.
    std::optional<Attribute> attribute() {
        while (!at_end() && (space(peek()) || peek() == '/')) ++at_;
        if (at_end() || peek() == '>') return std::nullopt;
        Attribute out;
        // The name.
        for (;;) {
            if (at_end()) return std::nullopt;
            const char c = peek();
            if (c == '=' && !out.name.empty()) {
                ++at_;
                return value(std::move(out));
            }
            if (space(c)) break;
            // '/' and '>' are left unread, so the next call or the caller sees them; the attribute
            // has an empty value.
            if (c == '/' || c == '>') return out;
            out.name += lower(c);
            ++at_;
        }
        while (!at_end() && space(peek())) ++at_;
        if (at_end()) return std::nullopt;
        // Blanks followed by anything but '=' make a valueless attribute; the reader stays on that
        // byte, which starts the next attribute.
        if (peek() != '=') return out;
        ++at_;
        return value(std::move(out));
    }

private:
    char peek() const { return bytes_[at_]; }

    // Values are lower-cased like names. A quoted value runs to the same quote character, so an
    // apostrophe inside double quotes is kept. An unquoted value ends at a blank or '>', and a '>'
    // right after '=' gives an empty value. Running out of input in either form drops the
    // attribute.
    std::optional<Attribute> value(Attribute out) {
        while (!at_end() && space(peek())) ++at_;
        if (at_end()) return std::nullopt;
        const char c = peek();
        if (c == '"' || c == '\'') {
            ++at_;
            for (;;) {
                if (at_end()) return std::nullopt;
                if (peek() == c) {
                    ++at_;
                    return out;
                }
                out.value += lower(peek());
                ++at_;
            }
        }
        if (c == '>') return out;
        for (;;) {
            if (at_end()) return std::nullopt;
            if (space(peek()) || peek() == '>') return out;
            out.value += lower(peek());
            ++at_;
        }
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The standard's "extracting a character encoding from a meta element" (its content attribute).
std::optional<Encoding> encoding_from_content(std::string_view content) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = content.find("charset", at);
        if (found == std::string_view::npos) return std::nullopt;
        // 7 is the length of "charset". Example: for `text/html; charset = "iso-8859-2"` the
        // blanks around '=' are skipped and iso-8859-2 is looked up.
        std::size_t i = found + 7;
        while (i < content.size() && space(content[i])) ++i;
        // A "charset" not followed by '=' is passed over, and the search resumes after it.
        if (i >= content.size() || content[i] != '=') {
            at = i;
            continue;
        }
        ++i;
        while (i < content.size() && space(content[i])) ++i;
        if (i >= content.size()) return std::nullopt;
        const char c = content[i];
        if (c == '"' || c == '\'') {
            const std::size_t close = content.find(c, i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return encoding_for_label(content.substr(i + 1, close - i - 1));
        }
        std::size_t end = i;
        while (end < content.size() && !space(content[end]) && content[end] != ';') ++end;
        return encoding_for_label(content.substr(i, end - i));
    }
}

// A meta element whose name has been read; the reader stands after "<meta".
std::optional<Encoding> meta_encoding(Reader& reader) {
    // A repeated attribute name is ignored, so the first attribute of each name is the one that
    // counts.
    std::vector<std::string> names;
    bool got_pragma = false;
    // Stays unset until a charset or content attribute gives an encoding. It is false when that
    // encoding came from charset, and true when it came from content, which then also needs
    // http-equiv="content-type".
    std::optional<bool> need_pragma;
    std::optional<Encoding> charset;
    while (std::optional<Attribute> attribute = reader.attribute()) {
        bool seen = false;
        for (const std::string& name : names) seen = seen || name == attribute->name;
        if (seen) continue;
        names.push_back(attribute->name);
        if (attribute->name == "http-equiv") {
            if (attribute->value == "content-type") got_pragma = true;
        } else if (attribute->name == "content") {
            if (!charset) {
                if (std::optional<Encoding> found = encoding_from_content(attribute->value)) {
                    charset = found;
                    need_pragma = true;
                }
            }
        } else if (attribute->name == "charset") {
            charset = encoding_for_label(attribute->value);
            need_pragma = false;
        }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset) return std::nullopt;
    // The prescan read the bytes as ASCII-compatible markup, so the UTF-16 labels map to UTF-8 and
    // x-user-defined maps to windows-1252, as in the standard's prescan.
    if (*charset == Encoding::utf_16be || *charset == Encoding::utf_16le) return Encoding::utf_8;
    if (*charset == Encoding::x_user_defined) return Encoding::windows_1252;
    return charset;
}

}  // namespace

std::optional<Encoding> prescan_html_encoding(std::string_view bytes) {
    bytes = bytes.substr(0, kPrescanBytes);
    Reader reader(bytes);
    while (!reader.at_end()) {
        const std::string_view rest = reader.rest();
        if (rest.starts_with("<!--")) {
            // To the end of the first "-->", whose dashes may be those of "<!--".
            const std::size_t close = rest.find("-->", 2);
            if (close == std::string_view::npos) return std::nullopt;
            reader.move_to(reader.at() + close + 3);
            continue;
        }
        // The sixth byte must be a blank or '/', so "<metadata" is read as an ordinary tag.
        if (starts_with_ignoring_case(rest, "<meta") && rest.size() > 5 &&
            (space(rest[5]) || rest[5] == '/')) {
            reader.move_to(reader.at() + 5);
            if (std::optional<Encoding> found = meta_encoding(reader)) return found;
            // meta_encoding leaves the reader on the tag's '>' or at the end; one step passes the
            // '>'.
            reader.move_to(reader.at() + 1);
            continue;
        }
        // Any other start or end tag: the name runs to a blank or '>', and its attributes are read
        // only to find where the tag ends, so a '>' inside a quoted value does not end it.
        if (rest.size() > 1 && rest[0] == '<' &&
            (letter(rest[1]) || (rest[1] == '/' && rest.size() > 2 && letter(rest[2])))) {
            std::size_t end = 1;
            while (end < rest.size() && !space(rest[end]) && rest[end] != '>') ++end;
            reader.move_to(reader.at() + end);
            while (reader.attribute()) {
            }
            reader.move_to(reader.at() + 1);
            continue;
        }
        // These are skipped to the first '>'. When there is none, the rest cannot be read as
        // markup, and the scan ends with none.
        if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            const std::size_t close = rest.find('>', 1);
            if (close == std::string_view::npos) return std::nullopt;
            reader.move_to(reader.at() + close + 1);
            continue;
        }
        reader.move_to(reader.at() + 1);
    }
    return std::nullopt;
}

}  // namespace lumarth::mail
