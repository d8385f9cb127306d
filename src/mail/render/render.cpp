#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/utf8.h"
#include "mail/clock.h"
#include "mail/render/message.h"
#include "mail/render/mime.h"
#include "mail/sanitize/patterns.h"
#include "mail/sanitize/read.h"

namespace lumarth::mail {
namespace {

// The body is sized with its padding inside: a mail's own "body{width:100%}" (common in
// templates, whose body has no padding of its own) then fills the frame instead of reaching
// 32 px past it. A link the body's writer writes as a span (a link in a link) looks like one,
// and an rp it writes as a span is hidden as the browser hides an rp, by a rule that any of the
// mail's own rules overrides.
constexpr std::string_view kBaseStyle =
    "html{color-scheme:light}body{margin:0;padding:16px;box-sizing:border-box;background:#fff;"
    "color:#1d2026;font:14px/1.5 "
    "'Segoe UI',system-ui,sans-serif;overflow-wrap:anywhere}img{max-width:100%;height:auto}"
    "table{max-width:100%}a,span:where(.lumarth-was-a){color:#2456a6;text-decoration:underline;"
    "cursor:default;pointer-events:none}:where(.lumarth-was-rp){display:none}";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The longest start of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::optional<MessageAddress> first_address(const mime::Message& message, std::string_view name) {
    const mime::Header* header = message.last(name);
    if (!header) return std::nullopt;
    // The first mailbox of the header, inside the first group that has one in the group form.
    for (const mime::Address& a : mime::parse_addresses(header->raw)) {
        if (!a.address) continue;
        return address_from(a.name, a.address);
    }
    return std::nullopt;
}

std::vector<MessageAddress> address_list(const mime::Message& message, std::string_view name) {
    std::vector<MessageAddress> out;
    const mime::Header* header = message.last(name);
    if (!header) return out;
    for (const mime::Address& a : mime::parse_addresses(header->raw)) {
        if (out.size() == kMaxAddresses) break;
        if (auto address = address_from(a.name, a.address)) out.push_back(std::move(*address));
    }
    return out;
}

void links_from_text(std::string_view text, std::vector<MessageLink>& links) {
    const re2::RE2& re = patterns::text_url();
    re2::StringPiece g[2];
    std::size_t pos = 0;
    while (pos < text.size() && links.size() < kMaxLinks &&
           re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, g, 2)) {
        std::string_view url = patterns::view(g[1]);
        std::size_t end = static_cast<std::size_t>(url.data() + url.size() - text.data());
        while (!url.empty() &&
               std::string_view(".,;:!?)").find(url.back()) != std::string_view::npos) {
            url.remove_suffix(1);
        }
        add_link(links, url, "");
        pos = end;
    }
}

std::optional<CanaryMatch> find_canary(const mime::Message& message, const InboxLookups& lookups) {
    if (lookups.aliases.empty()) return std::nullopt;
    std::vector<std::string> candidates;
    for (std::string_view name : {"to", "cc"}) {
        if (const mime::Header* header = message.last(name)) {
            for (const mime::Address& a : mime::parse_addresses(header->raw)) {
                if (a.address) candidates.push_back(ascii_lower(*a.address));
            }
        }
    }
    const re2::RE2& pattern = patterns::address();
    for (const mime::Header& header : message.headers) {
        std::string name = ascii_lower(header.name);
        if (name != "delivered-to" && name != "x-original-to" && name != "x-delivered-to" &&
            name != "envelope-to") {
            continue;
        }
        std::string_view value = header.value;
        re2::StringPiece g[1];
        std::size_t pos = 0;
        while (pos < value.size() &&
               pattern.Match(value, pos, value.size(), re2::RE2::UNANCHORED, g, 1)) {
            std::string_view found = patterns::view(g[0]);
            candidates.push_back(ascii_lower(found));
            pos = static_cast<std::size_t>(found.data() + found.size() - value.data());
        }
    }
    for (const std::string& candidate : candidates) {
        if (auto it = lookups.aliases.find(candidate); it != lookups.aliases.end()) {
            return CanaryMatch{candidate, it->second};
        }
    }
    return std::nullopt;
}

MessageAttachment describe_attachment(const mime::Part& part) {
    MessageAttachment out;
    out.content_type = part.has_content_type ? part.type : "application/octet-stream";
    out.name = part.file_name ? clean_header_text(*part.file_name) : std::string();
    if (out.name.empty())
        out.name = part.embedded_message ? "Forwarded mail" : "Unnamed attachment";
    out.size = part.content_size();
    return out;
}

// The text of the message: its text parts joined with blank lines, kept up to the limit. Joining
// stops once the limit is passed, with the bytes just past it kept so that the cut lands where a
// cut of the whole text would.
class TextJoin {
public:
    bool full() const { return text_.size() > kMaxTextBytes; }
    // Bytes a part may add before the join is full.
    std::size_t room() const { return full() ? 0 : kMaxTextBytes - text_.size(); }

    // Starts the next part (after a blank line when it is not the first); false when full.
    bool next_part() {
        if (!first_) text_ += "\n\n";
        first_ = false;
        return !full();
    }
    void add(std::string_view piece) { text_.append(piece.substr(0, room() + 1)); }
    // The same, taking the piece's own buffer when it is the first.
    void add(std::string&& piece) {
        if (!text_.empty()) return add(std::string_view(piece));
        const std::size_t keep = std::min(piece.size(), room() + 1);
        text_ = std::move(piece);
        text_.resize(keep);
    }

    std::string finish(bool& truncated) {
        if (full()) {
            text_.resize(cut_bytes(text_, kMaxTextBytes).size());
            truncated = true;
        }
        return std::move(text_);
    }

private:
    std::string text_;
    bool first_ = true;
};

constexpr std::string_view kViewDocumentTail = "</body></html>";

// The view document up to where its body starts.
std::string view_document_head() {
    std::string out =
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta "
        "http-equiv=\"Content-Security-Policy\" content=\"";
    out += kViewPolicy;
    out += "\"><meta name=\"referrer\" content=\"no-referrer\"><style>";
    out += kBaseStyle;
    out += "</style></head><body>";
    return out;
}

// Room for the view document of `html_size` bytes of HTML, its head already written, taken at
// once: the body is rarely longer than its HTML. The document is then written front to back into
// fresh memory, a page fault per 4 KiB page, which on some machines (virtual ones) costs more than
// the writing. Where the kernel can, the whole 2 MiB blocks of the room that the HTML's length will
// fill are made huge pages at once instead: no more than that length is ever made resident.
void reserve_document(std::string& document, std::size_t html_size) {
    constexpr std::size_t kHugePage = 2 << 20;
    const std::size_t filled = document.size() + html_size;
    const std::size_t room = filled + html_size / 8 + kViewDocumentTail.size();
    if (filled < kHugePage) {
        document.reserve(room);
        return;
    }
    // Room this large is a mapping of its own, which the kernel places on a huge page boundary
    // when its length is a whole number of huge pages (the allocator's header is in front).
    constexpr std::size_t kHeader = 64;
    document.reserve((room + kHeader + kHugePage - 1) / kHugePage * kHugePage - kHeader);
    const auto start = reinterpret_cast<std::uintptr_t>(document.data());
    const std::uintptr_t first =
        ((start & ~std::uintptr_t{4095}) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t end = (start + filled) & ~std::uintptr_t{kHugePage - 1};
    // The allocator has written to the first page already, so a huge page can no longer come from
    // a fault there; it is made now (no effect where the kernel has no huge pages).
    constexpr int kCollapse = 25;  // MADV_COLLAPSE (Linux 6.1), not in every libc's headers
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, kCollapse);
}

}  // namespace

std::string view_document(std::string_view body) {
    std::string out = view_document_head();
    out.reserve(out.size() + body.size() + kViewDocumentTail.size());
    out += body;
    out += kViewDocumentTail;
    return out;
}

std::string clean_header_text(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    bool pending_blank = false;
    std::size_t i = 0;
    while (i < text.size() && chars < kMaxHeaderChars) {
        core::Utf8Sequence seq = core::utf8_next(text.substr(i));
        char32_t c = seq.valid ? seq.code_point : 0xFFFD;
        bool blank =
            c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || core::is_unicode_white_space(c);
        if (blank) {
            pending_blank = !out.empty();
        } else {
            if (pending_blank) {
                out += ' ';
                ++chars;
                pending_blank = false;
                if (chars == kMaxHeaderChars) break;
            }
            if (seq.valid) {
                out.append(text.substr(i, seq.length));
            } else {
                out += "\xEF\xBF\xBD";
            }
            ++chars;
        }
        i += seq.length;
    }
    return out;
}

std::optional<MessageAddress> address_from(std::optional<std::string_view> name,
                                           std::optional<std::string_view> address) {
    if (!address) return std::nullopt;
    MessageAddress out;
    out.address = clean_header_text(*address);
    if (out.address.empty()) return std::nullopt;
    if (name) {
        std::string cleaned = clean_header_text(*name);
        if (!cleaned.empty() && cleaned != out.address) out.name = std::move(cleaned);
    }
    return out;
}

std::optional<CachedMessage> render_message(std::string_view mailbox_id, std::uint32_t uid,
                                            std::string_view raw, const InboxLookups& lookups,
                                            const SenderClassifier& classify,
                                            std::stop_token stop) {
    std::optional<mime::Message> parsed = mime::parse_message(raw);
    if (!parsed || stop.stop_requested()) return std::nullopt;
    const mime::Message& message = *parsed;

    CachedMessage cached;
    InboxMessage& out = cached.message;
    out.mailbox_id = std::string(mailbox_id);
    out.uid = uid;

    // Headers.
    out.from = first_address(message, "from").value_or(MessageAddress{});
    if (const mime::Header* subject = message.last("subject")) {
        out.subject = clean_header_text(subject->value);
    }
    out.unsubscribe = message.last("list-unsubscribe") != nullptr;

    // Text and HTML. An HTML part that is the text view too is read once for both.
    std::vector<const mime::Part*> html_parts;
    for (const auto& part : message.html_body) {
        if (part->type == "text/html") html_parts.push_back(part.get());
    }
    const mime::Part* read_once = nullptr;
    if (html_parts.size() == 1 && html_parts[0]->content().size() <= kMaxHtmlBytes) {
        read_once = html_parts[0];
    }

    TextJoin text;
    std::optional<HtmlReading> reading;
    std::string_view html;
    std::string joined_html;
    if (html_parts.size() == 1) {
        html = cut_bytes(html_parts[0]->content(), kMaxHtmlBytes);
    } else if (!html_parts.empty()) {
        for (const mime::Part* part : html_parts) {
            if (!joined_html.empty() || part != html_parts.front()) joined_html += "\n";
            joined_html += part->content();
            if (joined_html.size() > kMaxHtmlBytes) break;
        }
        html = cut_bytes(joined_html, kMaxHtmlBytes);
    }
    std::string body;
    auto read_html_body = [&](std::optional<std::size_t> text_limit) {
        body = view_document_head();
        reserve_document(body, html.size());
        reading = read_html(
            html, HtmlReadingRequest{
                      .body = &body, .links = &out.links, .text_limit = text_limit, .stop = stop});
        body += kViewDocumentTail;
    };

    for (const auto& part : message.text_body) {
        // Each part is decoded when read: a message of thousands of them looks at the stop
        // between them too.
        if (stop.stop_requested()) return std::nullopt;
        const bool html_text = part->type == "text/html";
        if (!html_text && !part->type.starts_with("text/")) continue;
        if (!text.next_part()) break;
        if (!html_text) {
            text.add(part->content());
            continue;
        }
        if (part.get() == read_once && !reading) {
            read_html_body(text.room());
            if (reading->stopped) return std::nullopt;
            text.add(std::move(reading->text));
        } else {
            HtmlReading part_reading = read_html(
                part->content(), HtmlReadingRequest{.text_limit = text.room(), .stop = stop});
            if (part_reading.stopped) return std::nullopt;
            text.add(std::move(part_reading.text));
        }
    }
    out.text = text.finish(out.text_truncated);
    // Part of the message was never read: its text may be cut too.
    if (message.incomplete) out.text_truncated = true;

    if (!html_parts.empty()) {
        if (!reading) read_html_body(std::nullopt);
        if (reading->stopped) return std::nullopt;
        cached.view_document = std::make_shared<const std::string>(std::move(body));
        out.inline_images = reading->counts.inline_pictures;
        out.remote_images_blocked = reading->counts.remote;
        out.trackers_blocked = reading->counts.trackers;
        out.html = true;
    } else {
        links_from_text(out.text, out.links);
    }

    // What the sender's name claims.
    if (out.from.name) {
        if (std::optional<std::string> named = domain_in_text(*out.from.name)) {
            std::optional<std::string> real;
            if (std::size_t at = out.from.address.rfind('@'); at != std::string::npos) {
                real = registrable_domain(std::string_view(out.from.address).substr(at + 1));
            }
            if (!real || *real != *named) out.from_claims = *named;
        }
    }

    if (classify) {
        if (auto found =
                classify(out.from.address, out.subject, out.unsubscribe, lookups.broker_domains)) {
            MessageFinding finding;
            switch (found->kind) {
                case SenderClassification::Kind::account:
                    finding.kind = "account";
                    break;
                case SenderClassification::Kind::newsletter:
                    finding.kind = "newsletter";
                    break;
                case SenderClassification::Kind::security_alert:
                    finding.kind = "securityAlert";
                    break;
                case SenderClassification::Kind::broker:
                    finding.kind = "broker";
                    break;
            }
            finding.domain = found->domain;
            out.finding = std::move(finding);
        }
    }

    out.to = address_list(message, "to");
    out.cc = address_list(message, "cc");
    out.reply_to = first_address(message, "reply-to");
    if (const mime::Header* date = message.last("date")) {
        if (auto seconds = mime::parse_date(date->value))
            out.date = rfc3339_from_unix_secs(*seconds);
    }

    out.canary = find_canary(message, lookups);

    for (const auto& part : message.attachments) {
        if (stop.stop_requested()) return std::nullopt;  // each size is counted by decoding
        bool inline_picture =
            part->content_id && part->type.starts_with("image/") &&
            !(part->disposition && ascii_lower(*part->disposition) == "attachment");
        if (inline_picture) continue;
        out.attachments.push_back(describe_attachment(*part));
    }
    return cached;
}

nlohmann::ordered_json to_json(const InboxMessage& m) {
    auto address = [](const MessageAddress& a) {
        nlohmann::ordered_json j;
        j["name"] = a.name ? nlohmann::ordered_json(*a.name) : nlohmann::ordered_json(nullptr);
        j["address"] = a.address;
        return j;
    };
    auto optional_text = [](const std::optional<std::string>& t) {
        return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["mailboxId"] = m.mailbox_id;
    j["uid"] = m.uid;
    j["from"] = address(m.from);
    j["fromClaims"] = optional_text(m.from_claims);
    j["to"] = nlohmann::ordered_json::array();
    for (const auto& a : m.to) j["to"].push_back(address(a));
    j["cc"] = nlohmann::ordered_json::array();
    for (const auto& a : m.cc) j["cc"].push_back(address(a));
    j["replyTo"] = m.reply_to ? address(*m.reply_to) : nlohmann::ordered_json(nullptr);
    j["subject"] = m.subject;
    j["date"] = optional_text(m.date);
    j["text"] = m.text;
    j["textTruncated"] = m.text_truncated;
    j["html"] = m.html;
    j["frameUrl"] = optional_text(m.frame_url);
    j["links"] = nlohmann::ordered_json::array();
    for (const auto& l : m.links) {
        j["links"].push_back(
            {{"text", l.text}, {"href", l.href}, {"host", l.host}, {"misleading", l.misleading}});
    }
    j["attachments"] = nlohmann::ordered_json::array();
    for (const auto& a : m.attachments) {
        j["attachments"].push_back(
            {{"name", a.name}, {"size", a.size}, {"contentType", a.content_type}});
    }
    j["inlineImages"] = m.inline_images;
    j["remoteImagesBlocked"] = m.remote_images_blocked;
    j["trackersBlocked"] = m.trackers_blocked;
    j["unsubscribe"] = m.unsubscribe;
    j["finding"] =
        m.finding ? nlohmann::ordered_json{{"kind", m.finding->kind}, {"domain", m.finding->domain}}
                  : nlohmann::ordered_json(nullptr);
    j["canary"] = m.canary ? nlohmann::ordered_json{{"address", m.canary->address},
                                                    {"label", m.canary->label}}
                           : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace lumarth::mail
