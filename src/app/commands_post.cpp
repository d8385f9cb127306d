// The picture check and the clean copy: both decode whole pictures, so the work runs on the
// blocking pool and the task only waits for it.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/command_bodies.h"
#include "tools/pictures/analyze.h"
#include "tools/pictures/clean_copy.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;

core::AppError internal() {
    return core::app_error_new("INTERNAL");
}

// A JSON number as a 32-bit float; numbers beyond its range become infinities.
std::expected<float, std::string> read_f32(const Json& value) {
    if (!value.is_number()) {
        return std::unexpected("invalid type: " + core::json_unexpected(value) + ", expected f32");
    }
    const double number = value.get<double>();
    if (std::abs(number) > std::numeric_limits<float>::max()) {
        return std::signbit(number) ? -std::numeric_limits<float>::infinity()
                                    : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(number);
}

std::expected<pictures::RedactionMode, std::string> read_mode(const Json& value) {
    if (!value.is_string()) {
        return std::unexpected("invalid type: " + core::json_unexpected(value) +
                               ", expected a string");
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text == "blur") return pictures::RedactionMode::blur;
    if (text == "cover") return pictures::RedactionMode::cover;
    return std::unexpected("unknown variant `" + text + "`, expected `blur` or `cover`");
}

// One redaction: `mode` and the region's four numbers side by side, other keys ignored.
std::expected<pictures::Redaction, std::string> read_redaction(const Json& value) {
    if (!value.is_object()) {
        return std::unexpected("invalid type: " + core::json_unexpected(value) +
                               ", expected struct Redaction");
    }
    std::optional<pictures::RedactionMode> mode;
    std::optional<float> numbers[4];
    static constexpr const char* kNumbers[4] = {"x", "y", "w", "h"};
    for (const auto& [key, member] : value.items()) {
        if (key == "mode") {
            auto read = read_mode(member);
            if (!read) return std::unexpected(read.error());
            mode = *read;
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            if (key != kNumbers[i]) continue;
            auto read = read_f32(member);
            if (!read) return std::unexpected(read.error());
            numbers[i] = *read;
        }
    }
    if (!mode) return std::unexpected(std::string("missing field `mode`"));
    for (int i = 0; i < 4; ++i) {
        if (!numbers[i]) return std::unexpected("missing field `" + std::string(kNumbers[i]) + "`");
    }
    return pictures::Redaction{
        *mode, pictures::Region{*numbers[0], *numbers[1], *numbers[2], *numbers[3]}};
}

}  // namespace

std::expected<std::any, std::string> read_redactions(const Json& value) {
    if (!value.is_array()) {
        return std::unexpected("invalid type: " + core::json_unexpected(value) +
                               ", expected a sequence");
    }
    std::vector<pictures::Redaction> redactions;
    for (const Json& item : value) {
        auto redaction = read_redaction(item);
        if (!redaction) return std::unexpected(redaction.error());
        redactions.push_back(*redaction);
    }
    return std::any(std::move(redactions));
}

TaskResult post_analyze(Invocation inv) {
    // The blocking job captures only references to locals of this frame, which waits for it.
    const std::string path = inv.text("path");
    if (auto refused = refuse_nul_path(path, "image", "unreadable")) {
        co_return std::unexpected(std::move(*refused));
    }
    try {
        co_return co_await runtime::shared_runtime().blocking([&path]() -> core::Result<Json> {
            auto analysis = pictures::picture_analyze(path);
            if (!analysis) return std::unexpected(analysis.error());
            return pictures::post_analysis_to_json(*analysis);
        });
    } catch (...) {
        // The job did not complete (it threw, or ran out of memory).
    }
    co_return std::unexpected(internal());
}

TaskResult post_export(Invocation inv) {
    const std::string source = inv.text("source");
    const std::string destination = inv.text("destination");
    const auto& redactions = inv.record<std::vector<pictures::Redaction>>("redactions");
    // Nothing is read or written for a path the system would cut short.
    if (auto refused = refuse_nul_path(source, "image", "unreadable")) {
        co_return std::unexpected(std::move(*refused));
    }
    if (auto refused = refuse_nul_path(destination, "image", "unwritable")) {
        co_return std::unexpected(std::move(*refused));
    }
    try {
        co_return co_await runtime::shared_runtime().blocking(
            [&source, &destination, &redactions]() -> core::Result<Json> {
                auto written = pictures::picture_export(source, destination, redactions);
                if (!written) return std::unexpected(written.error());
                return Json(nullptr);
            });
    } catch (...) {
    }
    co_return std::unexpected(internal());
}

}  // namespace lumarth::app::bodies
