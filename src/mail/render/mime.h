#pragma once

// The MIME side of rendering, over GMime: a message's headers (the last occurrence of a name
// counts) and its three part lists, walked as RFC 8621 describes the text, HTML and attachment
// views of a message.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::mail::mime {

struct Address {
    std::optional<std::string> name;
    std::optional<std::string> address;
};

struct Header {
    std::string name;
    std::string value;  // unfolded, encoded words decoded, UTF-8
    std::string raw;    // as written, for address parsing
};

class Source;

struct Part {
    std::string type;  // "text/plain", lower case; "text/plain" when the header is missing
    bool has_content_type = true;
    std::optional<std::string> disposition;
    std::optional<std::string> file_name;
    std::optional<std::string> content_id;
    bool embedded_message = false;

    // The content, decoded (text parts converted to UTF-8), read on first use and kept.
    std::string_view content() const;
    // Its length in bytes, without keeping the content of a part that is not text.
    std::uint64_t content_size() const;

    Part();
    ~Part();
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

private:
    friend class Source;
    struct Content;
    std::shared_ptr<Source> source_;
    void* object_ = nullptr;  // the parser's part (a reference is held)
    mutable std::unique_ptr<Content> content_;
};

struct Message {
    std::vector<Header> headers;  // in order
    std::vector<std::shared_ptr<const Part>> text_body;
    std::vector<std::shared_ptr<const Part>> html_body;
    std::vector<std::shared_ptr<const Part>> attachments;
    // Part of the message was left unread: more MIME parts than are read, or nesting deeper than
    // is followed.
    bool incomplete = false;

    // The value of the last header of this name (ASCII case ignored).
    const Header* last(std::string_view name) const;
};

// None when the bytes are not a message (nothing readable as a header). The message's parts read
// the bytes in place: they must outlive the parts.
std::optional<Message> parse_message(std::string_view raw);

// The mailboxes of an address header in order, group members included.
std::vector<Address> parse_addresses(std::string_view raw_value);

// A Date header as Unix seconds (its zone offset applied); none when unreadable.
std::optional<std::int64_t> parse_date(std::string_view value);

}  // namespace lumarth::mail::mime
