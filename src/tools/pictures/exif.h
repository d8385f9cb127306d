#pragma once

// The EXIF metadata a picture file carries, found and read by our own walk through the file's
// container and its TIFF structure, and the findings made from it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/pictures/findings.h"

namespace lumarth::pictures {

// The EXIF blocks of the file, each a TIFF structure, in file order: from a JPEG's APP1 segments,
// a PNG's eXIf chunks or a WebP's EXIF chunks, every one that starts with a TIFF header. A file may
// hold several (a writer's copy, or decoys put before the real block so that a reader taking the
// first hides it); the walk finds them all in time proportional to the file's bytes. A block the
// end of the file cuts short is what is there of it. None when the file has none (or is in
// another container).
std::vector<std::span<const std::uint8_t>> find_exif_blocks(std::span<const std::uint8_t> file);

// The fields of the primary image that the check reports, each as its text (`exif_field_text`):
// the display form of the value without the double quotes at either end and without white space
// at either end. None when the field is absent.
struct ExifFields {
    std::optional<std::string> latitude_ref, longitude_ref;
    // Degrees, minutes and seconds, present only when stored as exactly three unsigned rationals.
    std::optional<std::vector<double>> latitude, longitude;
    std::optional<std::string> make, model, body_serial, taken, artist, copyright, software;
};

// Reads the EXIF block (a TIFF structure). None when it cannot be read at all.
std::optional<ExifFields> read_exif(std::span<const std::uint8_t> tiff);

// The primary image's orientation (EXIF tag 274): 1 to 8, where 1 is the stored pixel order. None
// when the block has none, or a value outside 1 to 8.
std::optional<int> exif_orientation(std::span<const std::uint8_t> tiff);

// The orientation the file's picture is shown in: that of the first EXIF block that has one; 1
// when none has.
int file_orientation(std::span<const std::uint8_t> file);

// Appends one block's location, camera, serial number, time, name and software findings, in that
// order.
void append_metadata_findings(const ExifFields& fields, std::vector<Finding>& findings);

// Appends what every EXIF block of the file gives away: the findings of the kinds above in that
// order, each kind's in file order; a finding that an earlier block already made (a copy of the
// block) is made once, and of one kind at most 100 different ones are made.
void append_file_metadata_findings(std::span<const std::uint8_t> file,
                                   std::vector<Finding>& findings);

// Appends the editing-history finding when the file's bytes hold an XMP packet.
void append_xmp_finding(std::span<const std::uint8_t> file, std::vector<Finding>& findings);

}  // namespace lumarth::pictures
