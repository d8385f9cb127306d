/*
 * Parses a raw message with GMime into a Message: its decoded headers, plus the parts that make up
 * the text view, the HTML view and the attachments. It also reads address lists and dates from
 * header values. The parser reads the caller's bytes in place through Source, and each Part holds
 * that Source and a reference to its own GMime object, so the bytes must outlive every Part.
 * Before parsing, bounded_parts cuts the message at its ten-thousand-and-first declared boundary
 * line. walk then sorts the leaves into lists by RFC 8621's rules, and Part::content decodes a
 * part lazily and caches the result.
 */
#include "mail/render/mime.h"

#include <gmime/gmime.h>

#include <mutex>
#include <optional>
#include <unordered_set>

#include "core/utf8.h"
#include "mail/charset.h"
#include "mail/header_text.h"
#include "mail/mime_library.h"
#include "mail/render/html_encoding.h"
#include "mail/sanitize/utf8_append.h"

namespace lumarth::mail::mime {
namespace {

// Deleter for GObject handles; a null handle is skipped, so an empty Ref can be destroyed.
struct Unref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

void init_gmime() {
    mime_library_init();
}

bool equals_ignore_case(std::string_view a, std::string_view b);
std::size_t written_size(GMimeStream* stream);

}  // namespace

// The message's bytes as the parser and its parts read them, in place: a byte array over the
// caller's bytes that is never freed with them.
class Source {
public:
    // g_byte_array_new_take adopts the pointer without copying. The destructor passes FALSE, which
    // releases the array but not the data, so the caller keeps ownership and must keep the bytes
    // alive while any Part holds this Source.
    explicit Source(std::string_view raw)
        : bytes_(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())),
                                       raw.size())) {}
    ~Source() { g_byte_array_free(bytes_, FALSE); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    GByteArray* bytes() const { return bytes_; }

    // Content without a transfer encoding, as the message's own bytes: the parser reads it as a
    // part of these bytes, and decoding would only copy it.
    std::optional<std::string_view> content_in_place(GMimeDataWrapper* wrapper) const {
        // Only identity transfer encodings can be read as the raw bytes; base64 or
        // quoted-printable content goes through the decoding path.
        switch (g_mime_data_wrapper_get_encoding(wrapper)) {
            case GMIME_CONTENT_ENCODING_DEFAULT:
            case GMIME_CONTENT_ENCODING_7BIT:
            case GMIME_CONTENT_ENCODING_8BIT:
            case GMIME_CONTENT_ENCODING_BINARY:
                break;
            default:
                return std::nullopt;
        }
        GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
        // The stream must be a memory stream over this very array, or the bounds would index other
        // bytes.
        if (!stream || !GMIME_IS_STREAM_MEM(stream) ||
            g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream)) != bytes_) {
            return std::nullopt;
        }
        const gint64 size = static_cast<gint64>(bytes_->len);
        const gint64 start = stream->bound_start;
        // A negative bound_end means the substream runs to the buffer's end. Example: bounds 120
        // and 480 give the 360 bytes starting at offset 120.
        const gint64 end = stream->bound_end < 0 ? size : stream->bound_end;
        if (start < 0 || end < start || end > size) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(bytes_->data) + start,
                                static_cast<std::size_t>(end - start));
    }

    // The part takes a GObject reference of its own, released in ~Part, so it outlives the parser
    // and message that made it. The Source pointer keeps alive the bytes that object reads.
    static void attach(Part& part, const std::shared_ptr<Source>& source, GMimeObject* object) {
        part.source_ = source;
        part.object_ = g_object_ref(object);
    }

private:
    GByteArray* bytes_;
};

// `view` points into `owned`, into the memory stream held in `decoded`, or into the Source's bytes
// when neither is set.
struct Part::Content {
    std::string owned;
    Ref<GMimeStream> decoded;  // holds the bytes `view` points into, when not owned
    std::string_view view;
};

Part::Part() = default;

// The cached stream and the GMime object are released in this body, so both go before source_,
// which is destroyed after the body runs.
Part::~Part() {
    content_.reset();
    // The parser's part goes before the bytes it reads.
    if (object_) g_object_unref(object_);
}

// Decodes once and caches in content_. The cache is created before the null checks, so a part with
// no content returns the same empty view on every later call.
std::string_view Part::content() const {
    if (content_) return content_->view;
    content_ = std::make_unique<Content>();
    auto* object = static_cast<GMimeObject*>(object_);
    if (!object) return {};
    if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
            // An embedded message has no content of its own. Its whole message, headers included,
            // is written into a memory stream that the cache keeps.
            Ref<GMimeStream> stream(g_mime_stream_mem_new());
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.get());
            GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
            content_->view =
                std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len);
            content_->decoded = std::move(stream);
        }
        return content_->view;
    }
    if (!GMIME_IS_PART(object)) return {};
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    if (!wrapper) return {};
    Ref<GMimeStream> stream;
    std::string_view decoded;
    // The in-place path leaves `stream` empty, so the view lives in the Source's bytes.
    if (std::optional<std::string_view> in_place =
            source_ ? source_->content_in_place(wrapper) : std::nullopt) {
        decoded = *in_place;
    } else {
        stream.reset(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
        decoded = std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len);
    }
    // Non-text content is returned as transfer-decoded bytes, with no charset work.
    if (!type.starts_with("text/")) {
        content_->view = decoded;
        content_->decoded = std::move(stream);
        return content_->view;
    }
    // Text is read as a browser reads it: a byte order mark first, then the charset the part
    // declares, then (in HTML) the one its markup declares; without any, UTF-8 when it is, else
    // windows-1252.
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    std::optional<Encoding> encoding = charset ? encoding_for_label(charset) : std::nullopt;
    // A byte order mark overrides any declared charset and is cut off the view. The markup prescan
    // runs only for HTML that declares no known charset.
    if (std::optional<ByteOrderMark> bom = byte_order_mark(decoded)) {
        encoding = bom->encoding;
        decoded.remove_prefix(bom->length);
    } else if (!encoding && type == "text/html") {
        encoding = prescan_html_encoding(decoded);
    }
    // Valid UTF-8 that is declared UTF-8, or declares nothing, is returned without a copy;
    // anything else is converted into `owned`. Example: a part declaring windows-1252 is converted
    // even when its bytes are plain ASCII.
    if ((!encoding || *encoding == Encoding::utf_8) && utf8_valid(decoded)) {
        content_->view = decoded;
        content_->decoded = std::move(stream);
    } else {
        content_->owned = encoding ? decode_text(decoded, *encoding) : decode_undeclared(decoded);
        content_->view = content_->owned;
    }
    return content_->view;
}

// Text is measured after charset conversion, by decoding it. Other parts are written into a null
// stream that only counts bytes, so their size is known without keeping the decoded data. A part
// that is already decoded reuses its cache.
std::uint64_t Part::content_size() const {
    auto* object = static_cast<GMimeObject*>(object_);
    if (content_ || !object || type.starts_with("text/")) return content().size();
    Ref<GMimeStream> counter(g_mime_stream_null_new());
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner) return 0;
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, counter.get());
        return written_size(counter.get());
    }
    if (!GMIME_IS_PART(object)) return 0;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    if (!wrapper) return 0;
    g_mime_data_wrapper_write_to_stream(wrapper, counter.get());
    return written_size(counter.get());
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower(a) == lower(b);
}

std::optional<std::string> text_of(const char* value) {
    if (!value) return std::nullopt;
    return core::utf8_lossy(value);
}

// Only valid for a stream made by g_mime_stream_null_new; its counter holds the number of bytes
// written to it.
std::size_t written_size(GMimeStream* stream) {
    return GMIME_STREAM_NULL(stream)->written;
}

// A raw header value unfolded and its encoded words decoded, as GMime makes a header's value.
std::string decode_header_text(const std::string& raw) {
    // Either step may return null. A failed unfold falls back to the raw text, and a failed decode
    // gives an empty string. Both results are GLib allocations freed here.
    char* unfolded = g_mime_utils_header_unfold(raw.c_str());
    char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded ? unfolded : raw.c_str());
    std::string out = core::utf8_lossy(decoded ? decoded : "");
    g_free(decoded);
    g_free(unfolded);
    return out;
}

bool is_inline_media(std::string_view type) {
    return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

// Passed by value into each walk call, so nulling a pointer drops that list for the rest of one
// multipart and its children without touching its siblings or parents.
struct Lists {
    std::vector<std::shared_ptr<const Part>>* text;  // null once dropped
    std::vector<std::shared_ptr<const Part>>* html;
    std::vector<std::shared_ptr<const Part>>* attachments;
};

// Builds a Part for one GMime leaf or embedded message. Its type is media/subtype in lower case,
// "text/plain" without a media type, or the media type alone when the subtype is empty.
std::shared_ptr<const Part> leaf(GMimeObject* object, const std::shared_ptr<Source>& source) {
    auto part = std::make_shared<Part>();
    GMimeContentType* type = g_mime_object_get_content_type(object);
    part->has_content_type = g_mime_object_get_header(object, "Content-Type") != nullptr;
    if (type && g_mime_content_type_get_media_type(type)) {
        part->type = lower(g_mime_content_type_get_media_type(type));
        if (const char* sub = g_mime_content_type_get_media_subtype(type); sub && *sub) {
            part->type += "/" + lower(sub);
        }
    } else {
        part->type = "text/plain";
    }
    part->type = core::utf8_lossy(part->type);
    part->disposition = text_of(g_mime_object_get_disposition(object));
    part->content_id = text_of(g_mime_object_get_content_id(object));
    if (GMIME_IS_MESSAGE_PART(object)) {
        part->embedded_message = true;
        const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
        // The file name of an embedded message comes from the disposition's filename, else from
        // the type's name parameter.
        if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
        part->file_name = text_of(name);
    } else if (GMIME_IS_PART(object)) {
        part->file_name = text_of(g_mime_part_get_filename(GMIME_PART(object)));
    }
    Source::attach(*part, source, object);
    return part;
}

// RFC 8621, section 4.1.4: which parts make up the text view, the HTML view and the attachments.
// Nesting is bounded by the parser's own recursion; the walk keeps an explicit depth limit too.
void walk(GMimeObject* multipart_object, std::string_view multipart_type, bool in_alternative,
          Lists lists, int depth, const std::shared_ptr<Source>& source, bool& incomplete) {
    // Past 64 nested multiparts the rest of this branch is dropped, and the message is marked
    // incomplete.
    if (depth > 64) {
        incomplete = true;
        return;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(multipart_object);
    // List sizes on entry, so the end of an alternative can tell which lists this multipart added
    // to.
    const std::size_t text_length = lists.text ? lists.text->size() : 0;
    const std::size_t html_length = lists.html ? lists.html->size() : 0;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
        GMimeObject* object = g_mime_multipart_get_part(multipart, i);
        if (GMIME_IS_MULTIPART(object)) {
            GMimeContentType* type = g_mime_object_get_content_type(object);
            std::string sub = lower(type && g_mime_content_type_get_media_subtype(type)
                                        ? g_mime_content_type_get_media_subtype(type)
                                        : "mixed");
            // A multipart without a subtype is treated as mixed. Being inside any alternative
            // carries down to nested multiparts.
            walk(object, sub, in_alternative || sub == "alternative", lists, depth + 1, source,
                 incomplete);
            continue;
        }
        std::shared_ptr<const Part> part = leaf(object, source);
        const std::string& type = part->type;
        bool attachment_disposition =
            part->disposition && equals_ignore_case(*part->disposition, "attachment");
        // A leaf is inline when it is not marked attachment, is plain text, HTML, image, audio or
        // video, and either comes first in its multipart or, outside multipart/related, is media
        // or has no file name. Example: a named text/plain second in a mixed multipart is an
        // attachment, while the same part placed first is inline.
        bool is_inline = !attachment_disposition &&
                         (type == "text/plain" || type == "text/html" || is_inline_media(type)) &&
                         (i == 0 || (multipart_type != "related" &&
                                     (is_inline_media(type) || !part->file_name)));
        if (!is_inline) {
            lists.attachments->push_back(part);
            continue;
        }
        // Directly under an alternative, each view takes only its own kind and inline media go to
        // the attachments. A text part whose list was dropped is discarded.
        if (multipart_type == "alternative") {
            if (type == "text/plain" && lists.text) {
                lists.text->push_back(part);
            } else if (type == "text/html" && lists.html) {
                lists.html->push_back(part);
            } else if (type != "text/plain" && type != "text/html") {
                lists.attachments->push_back(part);
            }
            continue;
        }
        // Within an alternative, plain text makes the rest of this multipart text-only, and HTML
        // makes it HTML-only.
        if (in_alternative) {
            if (type == "text/plain") lists.html = nullptr;
            if (type == "text/html") lists.text = nullptr;
        }
        if (lists.text) lists.text->push_back(part);
        if (lists.html) lists.html->push_back(part);
        // Media that a dropped view will not show still reach the user as attachments.
        if ((!lists.text || !lists.html) && is_inline_media(type)) {
            lists.attachments->push_back(part);
        }
    }
    if (multipart_type == "alternative" && lists.text && lists.html) {
        // Only an HTML alternative: it is the text view too; only a text one: the HTML view too.
        if (text_length == lists.text->size() && html_length != lists.html->size()) {
            // Example: entering with both lists empty, an alternative holding only a text/html
            // part leaves text at 0 and html at 1, so that part is copied into the text list.
            for (std::size_t k = html_length; k < lists.html->size(); ++k) {
                lists.text->push_back((*lists.html)[k]);
            }
        }
        if (html_length == lists.html->size() && text_length != lists.text->size()) {
            for (std::size_t k = text_length; k < lists.text->size(); ++k) {
                lists.html->push_back((*lists.text)[k]);
            }
        }
    }
}

// The parser builds an object for every part, and a message can declare hundreds of thousands of
// them in its 25 MiB (each boundary line starts one). Past this many lines that are boundaries
// of a multipart declared in the message the rest is left unread, so time and memory stay
// bounded. Lines that only look like boundaries ("--" rules, signatures) do not count.
constexpr std::size_t kMaxBoundaryLines = 10'000;

bool starts_with_ignore_case(std::string_view text, std::string_view lower_word) {
    if (text.size() < lower_word.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

bool contains_ignore_case(std::string_view text, std::string_view lower_word) {
    for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
        if (starts_with_ignore_case(text.substr(i), lower_word)) return true;
    }
    return false;
}

// The boundaries that multipart Content-Type headers declare, gathered from every line that reads
// as one (the parser's own header rules may see fewer, never more), read by the parser's own
// parameter rules.
class Boundaries {
public:
    // A line that starts a Content-Type header; `next` is the rest of the bytes after its line,
    // where folded continuation lines follow.
    void declare(std::string_view line, std::string_view next) {
        // A line without a colon yields the whole line as its name and is rejected. The length
        // check keeps out names such as "Content-Type-X", which the prefix test alone would let
        // in.
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (colon == std::string_view::npos || !starts_with_ignore_case(name, "content-type") ||
            name.size() != 12) {
            return;
        }
        // Folded lines are joined without their line breaks, and the CR before each break is
        // dropped, so the parser sees one logical value.
        std::string value(strip_cr(line.substr(colon + 1)));
        while (!next.empty() && (next.front() == ' ' || next.front() == '\t')) {
            std::size_t end = next.find('\n');
            std::string_view folded = next.substr(0, end);
            value += strip_cr(folded);
            next = end == std::string_view::npos ? std::string_view() : next.substr(end + 1);
        }
        // A cheap filter before the full parse, since most Content-Type lines, and ordinary lines
        // starting with "c", carry no boundary.
        if (!contains_ignore_case(value, "boundary")) return;
        Ref<GMimeContentType> type(g_mime_content_type_parse(nullptr, value.c_str()));
        if (!type || !g_mime_content_type_is_type(type.get(), "multipart", "*")) return;
        if (const char* boundary = g_mime_content_type_get_parameter(type.get(), "boundary")) {
            declared_.insert(boundary);
        }
    }

    // Whether a line is one of the declared boundaries or its closing form ("--" after it),
    // white space after it allowed.
    bool is_boundary(std::string_view line) const {
        // Trailing blanks and the CR of a CRLF line are trimmed. Example: with "b1" declared,
        // "--b1", "--b1--" and "--b1  " match, but "--b1x" does not.
        if (declared_.empty() || !line.starts_with("--")) return false;
        std::string_view rest = line.substr(2);
        while (!rest.empty() &&
               (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
            rest.remove_suffix(1);
        }
        if (declared_.contains(std::string(rest))) return true;
        return rest.ends_with("--") &&
               declared_.contains(std::string(rest.substr(0, rest.size() - 2)));
    }

private:
    static std::string_view strip_cr(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    std::unordered_set<std::string> declared_;
};

struct Bounded {
    std::string_view raw;
    bool cut = false;
};

// A boundary line counts only when its declaration was read on an earlier line.
Bounded bounded_parts(std::string_view raw) {
    Boundaries boundaries;
    std::size_t seen = 0;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = raw.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? raw.size() : end + 1;
        std::string_view line = raw.substr(pos, next - pos);
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.starts_with("--")) {
            // On the 10001st boundary line, the message ends before that line and the newline
            // preceding it. Example: a boundary line starting at offset 5000 keeps bytes 0 to
            // 4998.
            if (boundaries.is_boundary(line) && ++seen > kMaxBoundaryLines) {
                return {raw.substr(0, pos > 0 ? pos - 1 : 0), true};
            }
        } else if (!line.empty() && (line[0] == 'c' || line[0] == 'C')) {
            boundaries.declare(line, raw.substr(next));
        }
        pos = next;
    }
    return {raw, false};
}

}  // namespace

// Gives the last of several same-named headers, with names compared case-insensitively in ASCII,
// or null when there is none.
const Header* Message::last(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (equals_ignore_case(it->name, name)) return &*it;
    }
    return nullptr;
}

std::optional<Message> parse_message(std::string_view whole) {
    init_gmime();
    Bounded bounded = bounded_parts(whole);
    std::string_view raw = bounded.raw;
    // The parser reads the bytes in place, and its parts keep reading them through substreams.
    auto source = std::make_shared<Source>(raw);
    // With set_owner FALSE the stream leaves the array to Source. The stream, parser and message
    // handles are released on return, while each Part keeps its own object reference and the
    // Source.
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(source->bytes()));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return std::nullopt;

    Message out;
    out.incomplete = bounded.cut;
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    const int count = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        if (!header || !g_mime_header_get_name(header)) continue;
        Header h;
        h.name = core::utf8_lossy(g_mime_header_get_name(header));
        const char* value = g_mime_header_get_value(header);
        const char* raw_value = g_mime_header_get_raw_value(header);
        h.value = value ? core::utf8_lossy(value) : std::string();
        h.raw = raw_value ? std::string(raw_value) : h.value;
        if (raw_value) {
            // Charsets as the web reads them: GMime decodes the rewritten value instead.
            std::string rewritten = header_value_for_decoding(h.raw);
            // Only a value that the rewrite changed is decoded again; otherwise GMime's own
            // decoded value stands.
            if (rewritten != h.raw) {
                h.raw = std::move(rewritten);
                h.value = decode_header_text(h.raw);
            }
        }
        out.headers.push_back(std::move(h));
    }
    // A parse that yields no headers is taken as not a message.
    if (out.headers.empty()) return std::nullopt;

    GMimeObject* body = g_mime_message_get_mime_part(message.get());
    if (body) {
        Lists lists{&out.text_body, &out.html_body, &out.attachments};
        if (GMIME_IS_MULTIPART(body)) {
            GMimeContentType* type = g_mime_object_get_content_type(body);
            std::string sub = lower(type && g_mime_content_type_get_media_subtype(type)
                                        ? g_mime_content_type_get_media_subtype(type)
                                        : "mixed");
            // A top-level alternative starts the walk inside an alternative, as a nested one
            // would.
            walk(body, sub, sub == "alternative", lists, 0, source, out.incomplete);
        } else {
            // A single part is the message's only item, as in a "mixed" list of one.
            std::shared_ptr<const Part> part = leaf(body, source);
            bool attachment =
                part->disposition && equals_ignore_case(*part->disposition, "attachment");
            const std::string& type = part->type;
            if (!attachment &&
                (type == "text/plain" || type == "text/html" || is_inline_media(type))) {
                out.text_body.push_back(part);
                out.html_body.push_back(part);
                if (is_inline_media(type)) out.attachments.push_back(part);
            } else {
                out.attachments.push_back(part);
            }
        }
    }
    return out;
}

// Members of groups join the result in header order. A group met while seven groups are already
// open is skipped with all its members, and entries that are neither groups nor mailboxes are
// ignored.
std::vector<Address> parse_addresses(std::string_view raw_value) {
    init_gmime();
    std::vector<Address> out;
    std::string text(raw_value);
    Ref<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
    if (!list) return out;
    // Groups are opened in place; their members keep the header's order.
    std::vector<std::pair<InternetAddressList*, int>> stack{{list.get(), 0}};
    while (!stack.empty()) {
        // Each pair holds a list and the index of its next entry. The index is advanced before a
        // group is pushed, so reading resumes after the group once its members are done.
        auto& [current, index] = stack.back();
        if (index >= internet_address_list_length(current)) {
            stack.pop_back();
            continue;
        }
        InternetAddress* item = internet_address_list_get_address(current, index++);
        if (INTERNET_ADDRESS_IS_GROUP(item)) {
            if (stack.size() < 8) {
                stack.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(item)),
                                   0);
            }
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(item)) continue;
        Address address;
        address.name = text_of(internet_address_get_name(item));
        address.address =
            text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(item)));
        out.push_back(std::move(address));
    }
    return out;
}

// Gives seconds since the Unix epoch for any date that GMime's header date parser accepts, or none
// when it fails.
std::optional<std::int64_t> parse_date(std::string_view value) {
    init_gmime();
    std::string text(value);
    GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
    if (!date) return std::nullopt;
    std::int64_t seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return seconds;
}

}  // namespace lumarth::mail::mime
