/*
 * Builds findings whose ids come from their place in a list, and turns findings, their regions and
 * a whole post analysis into JSON objects. add_finding numbers each new finding by the list's size
 * before it is appended, so a list filled only through it holds f0, f1, f2 in order. The JSON
 * functions nest: post_analysis_to_json calls finding_to_json, which calls region_to_json, which
 * writes each coordinate through float_json.
 */
#include "tools/pictures/findings.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace lumarth::pictures {

Finding new_finding(std::size_t index, std::string kind, std::string label, std::string detail,
                    std::string severity, std::optional<Region> region) {
    return Finding{"f" + std::to_string(index), std::move(kind),     std::move(label),
                   std::move(detail),           std::move(severity), region};
}

void add_finding(std::vector<Finding>& findings, std::string kind, std::string label,
                 std::string detail, std::string severity, std::optional<Region> region) {
    // The size before push_back is the new finding's index: an empty list gets f0, and a list
    // already holding three gets f3.
    findings.push_back(new_finding(findings.size(), std::move(kind), std::move(label),
                                   std::move(detail), std::move(severity), region));
}

core::Json float_json(float value) {
    if (!std::isfinite(value)) return core::Json(nullptr);  // JSON has no such number
    char text[64];
    // to_chars without a precision writes the shortest text that reads back as the same float;
    // parsing that text into a double gives the double nearest that short decimal, not the float's
    // exact binary value widened.
    const auto written = std::to_chars(text, text + sizeof text, value);
    double shortest = 0;
    std::from_chars(text, written.ptr, shortest);
    return core::Json(shortest);
}

core::Json region_to_json(const Region& region) {
    core::Json out = core::Json::object();
    out["x"] = float_json(region.x);
    out["y"] = float_json(region.y);
    out["w"] = float_json(region.w);
    out["h"] = float_json(region.h);
    return out;
}

core::Json finding_to_json(const Finding& finding) {
    core::Json out = core::Json::object();
    out["id"] = finding.id;
    out["kind"] = finding.kind;
    out["label"] = finding.label;
    out["detail"] = finding.detail;
    out["severity"] = finding.severity;
    // An absent region is written as null, so the "region" key is present either way.
    out["region"] = finding.region ? region_to_json(*finding.region) : core::Json(nullptr);
    return out;
}

core::Json post_analysis_to_json(const PostAnalysis& analysis) {
    core::Json findings = core::Json::array();
    for (const Finding& finding : analysis.findings) findings.push_back(finding_to_json(finding));
    core::Json out = core::Json::object();
    out["width"] = analysis.width;
    out["height"] = analysis.height;
    out["format"] = analysis.format;
    out["preview"] = analysis.preview;
    out["findings"] = std::move(findings);
    out["textScanned"] = analysis.text_scanned;
    out["facesScanned"] = analysis.faces_scanned;
    return out;
}

}  // namespace lumarth::pictures
