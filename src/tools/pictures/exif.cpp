#include "tools/pictures/exif.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>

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

// A file may hold several EXIF blocks: a writer's copy, or decoys put before the real block so
// that a reader taking the first one it meets reports nothing. Every block with a TIFF header is
// kept, in file order, however many there are: the blocks lie apart in the file, so reading them
// all is work in proportion to the file's bytes.
bool has_tiff_header(Bytes block);

class Blocks {
public:
    void offer(Bytes block) {
        if (has_tiff_header(block)) blocks_.push_back(block);
    }
    std::vector<Bytes> take() { return std::move(blocks_); }

private:
    std::vector<Bytes> blocks_;
};

// Every walk below keeps `at` within the file and checks each length against what is left
// (`b.size() - at`, which cannot wrap while `at` is within) before it moves on. A block that the
// end of the file cuts short is offered with what is there: a picture decodes without what
// follows its pixels, and the metadata in a cut block is still given away by the file.

// JPEG: the marker segments before the scan; APP1 segments that start with the EXIF header hold
// the blocks.
std::vector<Bytes> from_jpeg(Bytes b) {
    Blocks blocks;
    std::size_t at = 2;
    while (at < b.size()) {
        if (b[at] != 0xFF) break;
        while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
        if (at == b.size()) break;
        const std::uint8_t marker = b[at++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
        if (b.size() - at < 2) break;
        const std::size_t length = be16(b, at);
        if (length < 2) break;
        const Bytes segment = b.subspan(at + 2, std::min(length - 2, b.size() - at - 2));
        if (marker == 0xE1 && has_at(segment, 0, kExifHeader)) {
            blocks.offer(segment.subspan(kExifHeader.size()));
        }
        if (b.size() - at < length) break;
        at += length;
    }
    return blocks.take();
}

// PNG: eXIf chunks hold the bare TIFF structure.
std::vector<Bytes> from_png(Bytes b) {
    Blocks blocks;
    std::size_t at = 8;
    while (b.size() - at >= 8) {
        const std::size_t length = be32(b, at);
        const std::size_t left = b.size() - at - 8;  // for the data and the CRC after it
        if (has_at(b, at + 4, "IEND")) break;
        if (has_at(b, at + 4, "eXIf")) blocks.offer(b.subspan(at + 8, std::min(length, left)));
        if (left < length || left - length < 4) break;
        at += 8 + length + 4;
    }
    return blocks.take();
}

// WebP: EXIF chunks of the RIFF container; some writers put the JPEG-style header before the
// TIFF structure. A chunk of odd length is followed by a pad byte, which the last chunk of a file
// may lack.
std::vector<Bytes> from_webp(Bytes b) {
    Blocks blocks;
    std::size_t at = 12;
    while (b.size() - at >= 8) {
        const std::size_t length = le32(b, at + 4);
        const std::size_t left = b.size() - at - 8;
        if (has_at(b, at, "EXIF")) {
            Bytes block = b.subspan(at + 8, std::min(length, left));
            if (has_at(block, 0, kExifHeader)) block = block.subspan(kExifHeader.size());
            blocks.offer(block);
        }
        if (left < length || left - length < (length & 1)) break;
        at += 8 + length + (length & 1);
    }
    return blocks.take();
}

// One field of an image file directory, as stored: its value's bytes lie in the block.
struct Entry {
    unsigned format = 0;  // 1 BYTE … 12 DOUBLE
    std::uint32_t components = 0;
    Bytes data;
    Bytes value_field;  // the field's own four bytes: the value, or where it lies
};

enum class Order { intel, motorola };

// The TIFF structure of an EXIF block, read by our own walk: the whole block, however long (a
// PNG's or WebP's block is not bound to a JPEG segment's 64 KiB), with every offset checked.
class Tiff {
public:
    explicit Tiff(Bytes block) : b_(block) {
        using namespace std::string_view_literals;
        ok_ = b_.size() >= 8 && (has_at(b_, 0, "II*\0"sv) || has_at(b_, 0, "MM\0*"sv));
        if (ok_) order_ = has_at(b_, 0, "II") ? Order::intel : Order::motorola;
    }
    bool ok() const { return ok_; }
    Order order() const { return order_; }

    std::uint32_t u16(Bytes at) const {
        return order_ == Order::intel ? at[0] | (std::uint32_t{at[1]} << 8)
                                      : (std::uint32_t{at[0]} << 8) | at[1];
    }
    std::uint32_t u32(Bytes at) const {
        return order_ == Order::intel ? u16(at) | (u16(at.subspan(2)) << 16)
                                      : (u16(at) << 16) | u16(at.subspan(2));
    }
    std::uint64_t u64(Bytes at) const {
        const std::uint64_t first = u32(at), second = u32(at.subspan(4));
        return order_ == Order::intel ? first | (second << 32) : (first << 32) | second;
    }

    // The fields of the directory at `offset`, the first of each tag; a directory that runs past
    // the block keeps the fields that fit, and a field whose value lies outside it is left out.
    std::map<unsigned, Entry> directory(std::uint32_t offset) const {
        std::map<unsigned, Entry> entries;
        if (!ok_ || offset > b_.size() || b_.size() - offset < 2) return entries;
        std::size_t count = u16(b_.subspan(offset));
        count = std::min(count, (b_.size() - offset - 2) / 12);
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes field = b_.subspan(offset + 2 + 12 * i, 12);
            const unsigned tag = u16(field);
            Entry entry;
            entry.format = u16(field.subspan(2));
            entry.components = u32(field.subspan(4));
            entry.value_field = field.subspan(8, 4);
            const std::uint64_t size = std::uint64_t{format_size(entry.format)} * entry.components;
            if (size == 0 || size > b_.size()) continue;
            if (size <= 4) {
                entry.data = field.subspan(8, static_cast<std::size_t>(size));
            } else {
                const std::uint64_t at = u32(field.subspan(8));
                if (at + size > b_.size()) continue;
                entry.data =
                    b_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
            }
            entries.emplace(tag, entry);
        }
        return entries;
    }

    std::uint32_t first_directory() const { return ok_ ? u32(b_.subspan(4)) : 0; }

    static unsigned format_size(unsigned format) {
        switch (format) {
            case 1:
            case 2:
            case 6:
            case 7:
                return 1;
            case 3:
            case 8:
                return 2;
            case 4:
            case 9:
            case 11:
                return 4;
            case 5:
            case 10:
            case 12:
                return 8;
            default:
                return 0;
        }
    }

private:
    Bytes b_;
    bool ok_ = false;
    Order order_ = Order::intel;
};

bool has_tiff_header(Bytes block) {
    return Tiff(block).ok();
}

// The metadata findings' kinds, in the order they are reported.
constexpr std::string_view kMetadataKinds[] = {"gps",       "device", "serial",
                                               "timestamp", "author", "software"};

// More different findings of one kind than this are left out. No camera or editor writes more
// than a few blocks, and a finding costs some 170 bytes of the answer for as few as 17 bytes of a
// file: a crafted file of a million small blocks, each naming another camera, would otherwise be
// answered with a million findings, more than the interface can show. Past this many, the kind
// is plainly reported all the same.
constexpr std::size_t kMostOfAKind = 100;

constexpr unsigned kFormatAscii = 2, kFormatShort = 3, kFormatRational = 5, kFormatUndefined = 7;
constexpr unsigned kExifPointer = 34665, kGpsPointer = 34853;

// The primary image's directory and the EXIF and GPS directories it points to.
struct Directories {
    std::map<unsigned, Entry> primary, exif, gps;
};

Directories directories_of(const Tiff& tiff) {
    Directories d;
    d.primary = tiff.directory(tiff.first_directory());
    const auto sub = [&](unsigned pointer) {
        const auto found = d.primary.find(pointer);
        if (found == d.primary.end()) return std::map<unsigned, Entry>{};
        return tiff.directory(tiff.u32(found->second.value_field));
    };
    d.exif = sub(kExifPointer);
    d.gps = sub(kGpsPointer);
    return d;
}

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

// The strings of an ASCII value: NUL separates them. NULs at the end are padding (cameras pad
// their name fields with them), and a value of nothing but NULs and blanks holds no string.
std::vector<std::string_view> ascii_strings(const Entry& entry) {
    std::string_view all(reinterpret_cast<const char*>(entry.data.data()), entry.data.size());
    while (!all.empty() && all.back() == '\0') all.remove_suffix(1);
    std::vector<std::string_view> strings;
    if (all.find_first_not_of(std::string_view(" \t\r\n\0", 5)) == std::string_view::npos) {
        return strings;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = all.find('\0', start);
        strings.push_back(all.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return strings;
}

template <typename T>
void append_number(std::string& out, T value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

// The display form of any other value: its numbers, separated by ", ".
std::string display_numbers(const Entry& entry, const Tiff& tiff) {
    std::string out;
    if (entry.format == kFormatUndefined) {
        static constexpr char kHex[] = "0123456789abcdef";
        out = "0x";
        for (const std::uint8_t byte : entry.data) {
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        return out;
    }
    const std::size_t unit = Tiff::format_size(entry.format);
    if (unit == 0) return out;
    const std::size_t count = std::min<std::size_t>(entry.components, entry.data.size() / unit);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        const Bytes at = entry.data.subspan(i * unit, unit);
        switch (entry.format) {
            case 1:  // BYTE
                append_number(out, unsigned{at[0]});
                break;
            case 6:  // SBYTE
                append_number(out, int{static_cast<signed char>(at[0])});
                break;
            case 3:  // SHORT
                append_number(out, tiff.u16(at));
                break;
            case 8:  // SSHORT
                append_number(out, int{static_cast<std::int16_t>(tiff.u16(at))});
                break;
            case 4:  // LONG
                append_number(out, tiff.u32(at));
                break;
            case 9:  // SLONG
                append_number(out, static_cast<std::int32_t>(tiff.u32(at)));
                break;
            case 5:  // RATIONAL
                append_number(out, tiff.u32(at));
                out += '/';
                append_number(out, tiff.u32(at.subspan(4)));
                break;
            case 10:  // SRATIONAL
                append_number(out, static_cast<std::int32_t>(tiff.u32(at)));
                out += '/';
                append_number(out, static_cast<std::int32_t>(tiff.u32(at.subspan(4))));
                break;
            case 11: {  // FLOAT
                float value;
                const std::uint32_t raw = tiff.u32(at);
                std::memcpy(&value, &raw, sizeof value);
                append_number(out, value);
                break;
            }
            case 12: {  // DOUBLE
                double value;
                const std::uint64_t raw = tiff.u64(at);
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

int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// "YYYY:MM:DD HH:MM:SS" with digits in every place, naming a day that exists and a time of day
// (a leap second allowed).
bool well_formed_date_time(std::string_view text) {
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char want = i == 4 || i == 7 || i == 13 || i == 16 ? ':' : i == 10 ? ' ' : '0';
        if (want == '0' ? !is_digit(text[i]) : text[i] != want) return false;
    }
    const int year = two_digits(text, 0) * 100 + two_digits(text, 2);
    const int month = two_digits(text, 5), day = two_digits(text, 8);
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return two_digits(text, 11) <= 23 && two_digits(text, 14) <= 59 && two_digits(text, 17) <= 60;
}

enum class Form { plain, date_time, reference };

std::string display_value(const Entry& entry, const Tiff& tiff, Form form) {
    if (entry.format != kFormatAscii) return display_numbers(entry, tiff);
    if (form == Form::date_time) {
        // Blank is not empty here: it is the EXIF form of an unknown time.
        const std::string_view all(reinterpret_cast<const char*>(entry.data.data()),
                                   entry.data.size());
        const std::string_view first = all.substr(0, all.find('\0'));
        if (first == "                   " || first == "    :  :     :  :  ") return "unknown";
    }
    const auto strings = ascii_strings(entry);
    if (form == Form::date_time && !strings.empty()) {
        const std::string_view first = strings.front();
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

std::optional<std::string> text_of(const std::map<unsigned, Entry>& directory, const Tiff& tiff,
                                   unsigned tag, Form form = Form::plain) {
    const auto found = directory.find(tag);
    if (found == directory.end()) return std::nullopt;
    return field_text(display_value(found->second, tiff, form));
}

std::optional<std::vector<double>> degrees_minutes_seconds(const std::map<unsigned, Entry>& gps,
                                                           const Tiff& tiff, unsigned tag) {
    const auto found = gps.find(tag);
    if (found == gps.end()) return std::nullopt;
    const Entry& entry = found->second;
    if (entry.format != kFormatRational || entry.components != 3 || entry.data.size() < 24) {
        return std::nullopt;
    }
    std::vector<double> values;
    for (std::size_t i = 0; i < 3; ++i) {
        const Bytes r = entry.data.subspan(8 * i, 8);
        values.push_back(static_cast<double>(tiff.u32(r)) /
                         static_cast<double>(tiff.u32(r.subspan(4))));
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

std::vector<std::span<const std::uint8_t>> find_exif_blocks(std::span<const std::uint8_t> file) {
    if (has_at(file, 0, "\xFF\xD8")) return from_jpeg(file);
    if (has_at(file, 0, "\x89PNG\r\n\x1A\n")) return from_png(file);
    if (has_at(file, 0, "RIFF") && has_at(file, 8, "WEBP")) return from_webp(file);
    return {};
}

std::optional<ExifFields> read_exif(std::span<const std::uint8_t> block) {
    const Tiff tiff(block);
    if (!tiff.ok()) return std::nullopt;
    const Directories d = directories_of(tiff);
    ExifFields fields;
    fields.latitude_ref = text_of(d.gps, tiff, 1, Form::reference);
    fields.latitude = degrees_minutes_seconds(d.gps, tiff, 2);
    fields.longitude_ref = text_of(d.gps, tiff, 3, Form::reference);
    fields.longitude = degrees_minutes_seconds(d.gps, tiff, 4);
    fields.make = text_of(d.primary, tiff, 271);
    fields.model = text_of(d.primary, tiff, 272);
    fields.body_serial = text_of(d.exif, tiff, 42033);
    fields.taken = text_of(d.exif, tiff, 36867, Form::date_time);
    fields.artist = text_of(d.primary, tiff, 315);
    fields.copyright = text_of(d.primary, tiff, 33432);
    fields.software = text_of(d.primary, tiff, 305);
    return fields;
}

std::optional<int> exif_orientation(std::span<const std::uint8_t> block) {
    const Tiff tiff(block);
    const auto primary = tiff.directory(tiff.first_directory());
    const auto found = primary.find(274);
    if (found == primary.end() || found->second.format != kFormatShort) return std::nullopt;
    const int value = static_cast<int>(tiff.u16(found->second.data));
    if (value < 1 || value > 8) return std::nullopt;
    return value;
}

int file_orientation(std::span<const std::uint8_t> file) {
    for (const auto block : find_exif_blocks(file)) {
        if (const auto orientation = exif_orientation(block)) return *orientation;
    }
    return 1;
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

void append_file_metadata_findings(std::span<const std::uint8_t> file,
                                   std::vector<Finding>& findings) {
    // Block by block, each finding kept with the others of its kind; a finding that an earlier
    // block made already (a writer's copy of the block) is not made again.
    std::vector<Finding> of_kind[std::size(kMetadataKinds)];
    std::unordered_map<std::string, std::size_t> first_block;  // by label
    std::size_t full = 0;
    std::vector<Finding> of_block;
    std::size_t index = 0;
    for (const auto block : find_exif_blocks(file)) {
        if (full == std::size(kMetadataKinds)) break;
        of_block.clear();
        if (const auto fields = read_exif(block)) append_metadata_findings(*fields, of_block);
        for (Finding& finding : of_block) {
            const auto kind = static_cast<std::size_t>(
                std::find(std::begin(kMetadataKinds), std::end(kMetadataKinds), finding.kind) -
                std::begin(kMetadataKinds));
            std::vector<Finding>& kept = of_kind[kind];
            if (kept.size() == kMostOfAKind) continue;
            // Labels begin with their kind's own words, so a label names its kind too.
            const auto [seen, fresh] = first_block.emplace(finding.label, index);
            if (!fresh && seen->second != index) continue;
            kept.push_back(std::move(finding));
            if (kept.size() == kMostOfAKind) ++full;
        }
        ++index;
    }
    for (std::vector<Finding>& kept : of_kind) {
        for (Finding& f : kept) {
            add_finding(findings, std::move(f.kind), std::move(f.label), std::move(f.detail),
                        std::move(f.severity));
        }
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
