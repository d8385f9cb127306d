#pragma once

// What a picture check reports: the findings, each with an optional place in the picture, and
// the record `post_analyze` answers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace lumarth::pictures {

// A rectangle as fractions of the picture's width (x, w) and height (y, h), from the top left.
struct Region {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const Region&) const = default;
};

struct Finding {
    std::string id;  // "f" and the finding's position in the list
    std::string kind;
    std::string label;
    std::string detail;
    std::string severity;  // "info", "attention" or "exposed"
    std::optional<Region> region;
};

Finding new_finding(std::size_t index, std::string kind, std::string label, std::string detail,
                    std::string severity, std::optional<Region> region);

// Appends a finding whose id is its position in `findings`.
void add_finding(std::vector<Finding>& findings, std::string kind, std::string label,
                 std::string detail, std::string severity, std::optional<Region> region = {});

struct PostAnalysis {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string format;
    std::string preview;  // a data URL of a JPEG
    std::vector<Finding> findings;
    bool text_scanned = false;
    bool faces_scanned = false;  // there is no face detection
};

// The number a 32-bit float stands for, written with the fewest digits that read back as that
// float (0.1f is written 0.1, not 0.10000000149011612).
core::Json float_json(float value);

core::Json region_to_json(const Region& region);
core::Json finding_to_json(const Finding& finding);
core::Json post_analysis_to_json(const PostAnalysis& analysis);

}  // namespace lumarth::pictures
