#include "tools/pictures/exif.h"

#include <libexif/exif-data.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/utf8.h"

namespace lumarth::pictures {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be16(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t be32(Bytes b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
bool has_at(Bytes b, std::size_t at, std::string_view text) {
    return b.size() >= at && b.size() - at >= text.size() &&
           std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

constexpr std::string_view kExifHeader{"Exif\0\0", 6};

// JPEG: the marker segments before the scan; the first APP1 segment that starts with the EXIF
// header holds the block.
std::optional<Bytes> from_jpeg(Bytes b) {
    std::size_t at = 2;
    while (at < b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
        if (at >= b.size()) return std::nullopt;
        const std::uint8_t marker = b[at++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, start of scan
        if (b.size() - at < 2) return std::nullopt;
        const std::size_t length = be16(b, at);
        if (length < 2 || b.size() - at < length) return std::nullopt;
        const Bytes segment = b.subspan(at + 2, length - 2);
        if (marker == 0xE1 && has_at(segment, 0, kExifHeader)) {
            return segment.subspan(kExifHeader.size());
        }
        at += length;
    }
    return std::nullopt;
}

// PNG: the eXIf chunk holds the bare TIFF structure.
std::optional<Bytes> from_png(Bytes b) {
    std::size_t at = 8;
    while (b.size() - at >= 12) {
        const std::size_t length = be32(b, at);
        if (b.size() - at - 12 < length) return std::nullopt;
        if (has_at(b, at + 4, "eXIf")) return b.subspan(at + 8, length);
        if (has_at(b, at + 4, "IEND")) return std::nullopt;
        at += 12 + length;
    }
    return std::nullopt;
}

// WebP: the EXIF chunk of the RIFF container; some writers put the JPEG-style header before the
// TIFF structure.
std::optional<Bytes> from_webp(Bytes b) {
    std::size_t at = 12;
    while (b.size() - at >= 8) {
        const std::size_t length = le32(b, at + 4);
        if (b.size() - at - 8 < length) return std::nullopt;
        if (has_at(b, at, "EXIF")) {
            Bytes block = b.subspan(at + 8, length);
            if (has_at(block, 0, kExifHeader)) block = block.subspan(kExifHeader.size());
            return block;
        }
        at += 8 + length + (length & 1);
    }
    return std::nullopt;
}

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// A text value as the display form writes it: in double quotes, with quotes and backslashes
// escaped and every byte outside printable ASCII as \x and two hexadecimal digits.
void append_quoted(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    out += '"';
}

// The strings of an ASCII value: NUL separates them, and a final NUL ends the last one.
std::vector<std::string_view> ascii_strings(const ExifEntry& entry) {
    std::vector<std::string_view> strings;
    const std::string_view all(reinterpret_cast<const char*>(entry.data),
                               entry.data ? entry.size : 0);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = all.find('\0', start);
        strings.push_back(all.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (strings.back().empty()) strings.pop_back();
    return strings;
}

template <typename T>
void append_number(std::string& out, T value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

// The display form of any other value: its numbers, separated by ", ".
std::string display_numbers(const ExifEntry& entry, ExifByteOrder order) {
    const std::size_t unit = exif_format_get_size(entry.format);
    std::string out;
    if (entry.format == EXIF_FORMAT_UNDEFINED) {
        static constexpr char kHex[] = "0123456789abcdef";
        out = "0x";
        for (unsigned i = 0; entry.data && i < entry.size; ++i) {
            out += kHex[entry.data[i] >> 4];
            out += kHex[entry.data[i] & 15];
        }
        return out;
    }
    if (unit == 0 || !entry.data) return out;
    const std::size_t count = std::min<std::size_t>(entry.components, entry.size / unit);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        const unsigned char* at = entry.data + i * unit;
        switch (entry.format) {
            case EXIF_FORMAT_BYTE:
                append_number(out, unsigned{at[0]});
                break;
            case EXIF_FORMAT_SBYTE:
                append_number(out, int{static_cast<signed char>(at[0])});
                break;
            case EXIF_FORMAT_SHORT:
                append_number(out, unsigned{exif_get_short(at, order)});
                break;
            case EXIF_FORMAT_SSHORT:
                append_number(out, int{exif_get_sshort(at, order)});
                break;
            case EXIF_FORMAT_LONG:
                append_number(out, std::uint32_t{exif_get_long(at, order)});
                break;
            case EXIF_FORMAT_SLONG:
                append_number(out, std::int32_t{exif_get_slong(at, order)});
                break;
            case EXIF_FORMAT_RATIONAL: {
                const ExifRational r = exif_get_rational(at, order);
                append_number(out, std::uint32_t{r.numerator});
                out += '/';
                append_number(out, std::uint32_t{r.denominator});
                break;
            }
            case EXIF_FORMAT_SRATIONAL: {
                const ExifSRational r = exif_get_srational(at, order);
                append_number(out, std::int32_t{r.numerator});
                out += '/';
                append_number(out, std::int32_t{r.denominator});
                break;
            }
            case EXIF_FORMAT_FLOAT: {
                float value;
                std::uint32_t raw = exif_get_long(at, order);
                std::memcpy(&value, &raw, sizeof value);
                append_number(out, value);
                break;
            }
            case EXIF_FORMAT_DOUBLE: {
                std::uint64_t raw = 0;
                for (int k = 0; k < 8; ++k) {
                    const int shift = order == EXIF_BYTE_ORDER_MOTOROLA ? (7 - k) * 8 : k * 8;
                    raw |= std::uint64_t{at[k]} << shift;
                }
                double value;
                std::memcpy(&value, &raw, sizeof value);
                append_number(out, value);
                break;
            }
            default:
                break;
        }
    }
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY:MM:DD HH:MM:SS" with digits in every place.
bool well_formed_date_time(std::string_view text) {
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char want = i == 4 || i == 7 || i == 13 || i == 16 ? ':' : i == 10 ? ' ' : '0';
        if (want == '0' ? !is_digit(text[i]) : text[i] != want) return false;
    }
    return true;
}

enum class Form { plain, date_time, reference };

std::string display_value(const ExifEntry& entry, ExifByteOrder order, Form form) {
    if (entry.format != EXIF_FORMAT_ASCII) return display_numbers(entry, order);
    const auto strings = ascii_strings(entry);
    if (form == Form::date_time && !strings.empty()) {
        const std::string_view first = strings.front();
        if (first == "                   " || first == "    :  :     :  :  ") return "unknown";
        if (well_formed_date_time(first)) {
            std::string text(first);
            text[4] = text[7] = '-';
            return text;
        }
    }
    if (form == Form::reference && strings.size() == 1 && strings[0].size() == 1 &&
        strings[0][0] >= 'A' && strings[0][0] <= 'Z') {
        return std::string(strings[0]);
    }
    std::string out;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i) out += ", ";
        append_quoted(out, strings[i]);
    }
    return out;
}

// exif_field_text: the display form without the quotes at either end, then trimmed.
std::string field_text(std::string display) {
    std::string_view text = display;
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(core::trim_unicode_white_space(text));
}

// libexif's getter takes a mutable pointer but only reads.
ExifByteOrder byte_order(const ExifData& data) {
    return exif_data_get_byte_order(const_cast<ExifData*>(&data));
}

const ExifEntry* entry_in(const ExifData& data, ExifIfd ifd, unsigned tag) {
    return exif_content_get_entry(data.ifd[ifd], static_cast<ExifTag>(tag));
}

std::optional<std::string> text_of(const ExifData& data, ExifIfd ifd, unsigned tag,
                                   Form form = Form::plain) {
    const ExifEntry* entry = entry_in(data, ifd, tag);
    if (!entry) return std::nullopt;
    return field_text(display_value(*entry, byte_order(data), form));
}

std::optional<std::vector<double>> degrees_minutes_seconds(const ExifData& data, unsigned tag) {
    const ExifEntry* entry = entry_in(data, EXIF_IFD_GPS, tag);
    if (!entry || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 3 || !entry->data ||
        entry->size < 24) {
        return std::nullopt;
    }
    const ExifByteOrder order = byte_order(data);
    std::vector<double> values;
    for (int i = 0; i < 3; ++i) {
        const ExifRational r = exif_get_rational(entry->data + 8 * i, order);
        values.push_back(static_cast<double>(r.numerator) / static_cast<double>(r.denominator));
    }
    return values;
}

std::optional<double> coordinate(const std::optional<std::vector<double>>& dms,
                                 const std::optional<std::string>& reference, char negative) {
    if (!dms) return std::nullopt;
    double value = (*dms)[0] + (*dms)[1] / 60.0;
    value += (*dms)[2] / 3600.0;
    // A zero denominator makes no place anyone can find on a map.
    if (!std::isfinite(value)) return std::nullopt;
    if (reference && !reference->empty() && reference->front() == negative) value = -value;
    return value;
}

std::string five_decimals(double value) {
    char text[400];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 5);
    return std::string(text, written.ptr);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> file) {
    if (has_at(file, 0, "\xFF\xD8")) return from_jpeg(file);
    if (has_at(file, 0, "\x89PNG\r\n\x1A\n")) return from_png(file);
    if (has_at(file, 0, "RIFF") && has_at(file, 8, "WEBP")) return from_webp(file);
    return std::nullopt;
}

std::optional<ExifFields> read_exif(std::span<const std::uint8_t> tiff) {
    // libexif reads a block that starts with the JPEG-style header.
    std::vector<std::uint8_t> block(kExifHeader.begin(), kExifHeader.end());
    block.insert(block.end(), tiff.begin(), tiff.end());
    std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
    if (!data) return std::nullopt;
    // Read what is there as it is: keep tags libexif does not know, and add or mend nothing.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned>(block.size()));

    const ExifData& d = *data;
    ExifFields fields;
    fields.latitude_ref = text_of(d, EXIF_IFD_GPS, 1, Form::reference);
    fields.latitude = degrees_minutes_seconds(d, 2);
    fields.longitude_ref = text_of(d, EXIF_IFD_GPS, 3, Form::reference);
    fields.longitude = degrees_minutes_seconds(d, 4);
    fields.make = text_of(d, EXIF_IFD_0, 271);
    fields.model = text_of(d, EXIF_IFD_0, 272);
    fields.body_serial = text_of(d, EXIF_IFD_EXIF, 42033);
    fields.taken = text_of(d, EXIF_IFD_EXIF, 36867, Form::date_time);
    fields.artist = text_of(d, EXIF_IFD_0, 315);
    fields.copyright = text_of(d, EXIF_IFD_0, 33432);
    fields.software = text_of(d, EXIF_IFD_0, 305);
    return fields;
}

int exif_orientation(std::span<const std::uint8_t> tiff) {
    std::vector<std::uint8_t> block(kExifHeader.begin(), kExifHeader.end());
    block.insert(block.end(), tiff.begin(), tiff.end());
    std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
    if (!data) return 1;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned>(block.size()));
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || !entry->data || entry->format != EXIF_FORMAT_SHORT || entry->size < 2) return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

void append_metadata_findings(const ExifFields& f, std::vector<Finding>& findings) {
    const auto latitude = coordinate(f.latitude, f.latitude_ref, 'S');
    const auto longitude = coordinate(f.longitude, f.longitude_ref, 'W');
    if (latitude && longitude) {
        add_finding(findings, "gps",
                    "Location: " + five_decimals(*latitude) + ", " + five_decimals(*longitude),
                    "The exact place this photo was taken. Anyone who downloads it can find it "
                    "on a map.",
                    "exposed");
    }
    if (f.make || f.model) {
        std::string label = "Camera: ";
        if (f.make) label += *f.make;
        if (f.make && f.model) label += ' ';
        if (f.model) label += *f.model;
        add_finding(findings, "device", std::move(label),
                    "Links this picture to your other photos from the same device.", "attention");
    }
    if (f.body_serial && !f.body_serial->empty()) {
        add_finding(findings, "serial", "Camera serial number: " + *f.body_serial,
                    "A unique ID that ties every photo from this camera together.", "exposed");
    }
    if (f.taken) {
        add_finding(findings, "timestamp", "Taken: " + *f.taken, "Reveals when you were somewhere.",
                    "info");
    }
    for (const auto* name : {&f.artist, &f.copyright}) {
        if (*name && !(*name)->empty()) {
            add_finding(findings, "author", "Name in file: " + **name,
                        "Your name is stored inside the file.", "exposed");
        }
    }
    if (f.software && !f.software->empty()) {
        add_finding(findings, "software", "Edited with: " + *f.software,
                    "Shows the apps and versions you use.", "info");
    }
}

void append_xmp_finding(std::span<const std::uint8_t> file, std::vector<Finding>& findings) {
    static constexpr std::string_view kXmp = "<x:xmpmeta";
    if (::memmem(file.data(), file.size(), kXmp.data(), kXmp.size()) != nullptr) {
        add_finding(findings, "xmp", "Editing history (XMP)",
                    "Editors store document IDs and history that can link files together.",
                    "attention");
    }
}

}  // namespace lumarth::pictures
