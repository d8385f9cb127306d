// The metadata of a picture file from anywhere: the format sniffing, the container walks (JPEG
// segments, PNG chunks, RIFF chunks), the TIFF directories of every EXIF block found there, the
// findings made from them, the orientation and the XMP search. The input is read as a whole file
// and, so that the directory walk is reached without a container around it, as a bare EXIF block
// too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/pictures/exif.h"
#include "tools/pictures/picture.h"

namespace {

using lumarth::pictures::Finding;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void read_block(std::span<const std::uint8_t> block, std::vector<Finding>& findings) {
    if (const auto fields = lumarth::pictures::read_exif(block)) {
        lumarth::pictures::append_metadata_findings(*fields, findings);
    }
    const auto orientation = lumarth::pictures::exif_orientation(block);
    check(!orientation || (*orientation >= 1 && *orientation <= 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    (void)lumarth::pictures::detect_format(file);

    std::vector<Finding> findings;
    for (const auto block : lumarth::pictures::find_exif_blocks(file)) {
        check(block.data() >= data && block.size() <= size &&
              block.data() - data <= static_cast<std::ptrdiff_t>(size - block.size()));
    }
    lumarth::pictures::append_file_metadata_findings(file, findings);
    const int orientation = lumarth::pictures::file_orientation(file);
    check(orientation >= 1 && orientation <= 8);
    lumarth::pictures::append_xmp_finding(file, findings);
    read_block(file, findings);

    // Labels travel to the interface as JSON text: the display form escapes every byte outside
    // printable ASCII (and the JSON writer throws on text that is not UTF-8).
    for (const Finding& finding : findings) {
        for (const char c : finding.label) check(c >= 0x20 && c <= 0x7E);
        (void)lumarth::pictures::finding_to_json(finding).dump();
    }
    return 0;
}
