/*
 * Decodes strict standard Base64 using a 256-entry table built at compile time. Characters are
 * folded six bits at a time into a group, and each four characters yield three bytes. A padded
 * final group yields one or two bytes once its unused bits have been checked.
 */
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace lumarth::update {
namespace {

// Every byte outside the 64-character alphabet, "=" included, maps to -1 and is refused.
constexpr std::array<std::int8_t, 256> kDecode = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

}  // namespace

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    // An empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters can count as padding. "AB=C" counts one, so its "=" falls
    // inside the data and the table refuses it.
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;

    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t data_chars = text.size() - padding;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const std::int8_t value = kDecode[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
        }
    }
    // The last group: two characters carry one byte, three carry two; the unused low bits must
    // be zero.
    switch (padding) {
        case 2:
            // Two characters give 12 bits: the top 8 are the byte and the low 4 must be zero.
            if ((group & 0xF) != 0) return std::nullopt;
            out.push_back(static_cast<unsigned char>(group >> 4));
            break;
        case 1:
            if ((group & 0x3) != 0) return std::nullopt;
            out.push_back(static_cast<unsigned char>(group >> 10));
            out.push_back(static_cast<unsigned char>(group >> 2));
            break;
        default:
            break;
    }
    return out;
}

}  // namespace lumarth::update
