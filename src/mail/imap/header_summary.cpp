// The header block is unfolded here; GMime decodes what needs a MIME parser (addresses, encoded
// words, dates). GMime is GLib-based: its headers stay inside this file.
#include "mail/imap/header_summary.h"

#include <gmime/gmime.h>

#include <cctype>

#include "core/utf8.h"
#include "mail/header_text.h"
#include "mail/mime_library.h"

namespace lumarth::mail {
namespace {

template <typename T>
struct GObjectRef {
    T* ptr = nullptr;
    explicit GObjectRef(T* p) : ptr(p) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
};

bool name_is(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i]) return false;
    }
    return true;
}

// The last value of each header the summary reads, unfolded, leading blanks removed.
struct Fields {
    bool any = false;
    std::optional<std::string> from;
    std::optional<std::string> subject;
    std::optional<std::string> date;
    bool list_unsubscribe = false;
};

Fields read_fields(std::string_view block) {
    Fields fields;
    std::string* current = nullptr;  // the field that a continuation line extends
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the end of the header block
        if (line.front() == ' ' || line.front() == '\t') {
            if (current) current->append(line);
            continue;
        }
        current = nullptr;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;  // not a field line
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        std::string_view value = line.substr(colon + 1);
        fields.any = true;
        std::optional<std::string>* slot = nullptr;
        if (name_is(name, "from")) {
            slot = &fields.from;
        } else if (name_is(name, "subject")) {
            slot = &fields.subject;
        } else if (name_is(name, "date")) {
            slot = &fields.date;
        } else if (name_is(name, "list-unsubscribe")) {
            fields.list_unsubscribe = true;
        }
        if (slot) {
            slot->emplace(value);
            current = &**slot;
        }
    }
    for (auto* field : {&fields.from, &fields.subject, &fields.date}) {
        if (!*field) continue;
        std::string& text = **field;
        const std::size_t first = text.find_first_not_of(" \t");
        text.erase(0, first == std::string::npos ? text.size() : first);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    }
    return fields;
}

// The address part of the first mailbox: the list's first mailbox, or the first one of the first
// group that has any.
std::optional<std::string> first_address(InternetAddressList* list) {
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (addr && *addr) return std::string(addr);
            return std::nullopt;
        }
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            InternetAddressList* members =
                internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
            if (members && internet_address_list_length(members) > 0) {
                return first_address(members);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<HeaderSummary> summarize_header(std::string_view block, std::int64_t scan_time) {
    Fields fields = read_fields(block);
    if (!fields.any || !fields.from) return std::nullopt;
    mime_library_init();

    GObjectRef<InternetAddressList> from(
        internet_address_list_parse(nullptr, fields.from->c_str()));
    if (!from.ptr) return std::nullopt;
    auto address = first_address(from.ptr);
    if (!address) return std::nullopt;

    HeaderSummary summary;
    summary.from = core::utf8_lossy(*address);
    if (fields.subject) {
        // Encoded words take at most a few times the room of their text: this much of the raw
        // field is more than the summary keeps once decoded.
        std::string& raw = *fields.subject;
        if (raw.size() > 16 * kMaxSummarySubjectBytes) raw.resize(16 * kMaxSummarySubjectBytes);
        // Charsets as the web reads them, as rendering reads the same header.
        raw = header_value_for_decoding(raw);
        char* decoded = g_mime_utils_header_decode_text(nullptr, raw.c_str());
        summary.subject = core::utf8_lossy(decoded ? decoded : raw.c_str());
        g_free(decoded);
        if (summary.subject.size() > kMaxSummarySubjectBytes) {
            std::size_t cut = kMaxSummarySubjectBytes;
            while (cut > 0 && (static_cast<unsigned char>(summary.subject[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            summary.subject.resize(cut);
        }
    }
    summary.date = scan_time;
    if (fields.date) {
        if (GDateTime* date = g_mime_utils_header_decode_date(fields.date->c_str())) {
            summary.date = g_date_time_to_unix(date);
            g_date_time_unref(date);
        }
    }
    summary.list_unsubscribe = fields.list_unsubscribe;
    return summary;
}

}  // namespace lumarth::mail
