#pragma once

// Text in the charsets that mail declares, read as the web's Encoding Standard reads them: its
// table of labels (so "iso-8859-1", "latin1" and "us-ascii" all name windows-1252, as in every
// browser) and its decoders, each error read as U+FFFD. Mail programs that write those labels
// mostly mean windows-1252, and a browser shows the same text for the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarth::mail {

// The encodings of the standard, in its order.
enum class Encoding : std::uint8_t {
    utf_8,
    // Single-byte encodings (their order is that of charset_tables.inc).
    ibm866,
    iso_8859_2,
    iso_8859_3,
    iso_8859_4,
    iso_8859_5,
    iso_8859_6,
    iso_8859_7,
    iso_8859_8,
    iso_8859_8_i,
    iso_8859_10,
    iso_8859_13,
    iso_8859_14,
    iso_8859_15,
    iso_8859_16,
    koi8_r,
    koi8_u,
    macintosh,
    windows_874,
    windows_1250,
    windows_1251,
    windows_1252,
    windows_1253,
    windows_1254,
    windows_1255,
    windows_1256,
    windows_1257,
    windows_1258,
    x_mac_cyrillic,
    // Legacy multi-byte encodings.
    gbk,
    gb18030,
    big5,
    euc_jp,
    iso_2022_jp,
    shift_jis,
    euc_kr,
    // The rest.
    replacement,
    utf_16be,
    utf_16le,
    x_user_defined,
};

// The encoding a label names (surrounding ASCII white space and letter case ignored), or none
// for a label the standard does not list.
std::optional<Encoding> encoding_for_label(std::string_view label);

// Every label of the table, in byte order.
std::vector<std::string_view> encoding_labels();

// The encoding's name in the standard ("windows-1252").
std::string_view encoding_name(Encoding encoding);

// The bytes decoded to UTF-8 by the encoding's decoder, every error as U+FFFD. A byte order mark
// is read as any other bytes.
std::string decode_text(std::string_view bytes, Encoding encoding);

// The standard's "decode": a byte order mark at the start chooses UTF-8, UTF-16BE or UTF-16LE
// over `encoding` and is dropped.
std::string decode_with_bom(std::string_view bytes, Encoding encoding);

// The encoding of a UTF-8, UTF-16BE or UTF-16LE byte order mark at the start, and its length.
struct ByteOrderMark {
    Encoding encoding;
    std::size_t length;
};
std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes);

// Text that declares no charset (or one the standard does not know): UTF-8 when it is valid
// UTF-8, else windows-1252, what a browser falls back to for such text.
std::string decode_undeclared(std::string_view bytes);

}  // namespace lumarth::mail
