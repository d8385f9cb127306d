// The name a document is suggested under, and what counts as a document at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"

namespace {

using lumarth::core::base64_decode;
using lumarth::core::document_file_name;

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(DocumentFileName, KeepsWhatAFileNameCanCarry) {
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"plain name", "Report.docx", "Report.docx"},
        {"path and shell characters dropped", "a/b:c?.docx", "abc.docx"},
        {"nothing but dots", "...docx", "Document.docx"},
        {"empty", "", "Document.docx"},
        {"only dropped characters", "/\\:*?\"<>|", "Document.docx"},
        {"upper-case extension is part of the name", "Plan.DOCX", "Plan.DOCX.docx"},
        {"only one extension comes off", "report.docx.docx", "report.docx.docx"},
        {"blanks, hyphen, underscore and dot stay", "Q3 plan_v2-final.draft",
         "Q3 plan_v2-final.draft.docx"},
        {"blanks trimmed, then dots", "  .hidden. ", "hidden.docx"},
        {"dots trimmed after blanks only", ". a .", " a .docx"},
        {"tabs and line breaks dropped", "line\tone\ntwo\r", "lineonetwo.docx"},
        {"other scripts kept", "Отчёт 報告書 ٢٠٢٥", "Отчёт 報告書 ٢٠٢٥.docx"},
        {"combining vowel signs kept", "रिपोर्ट", "रिपोर्ट.docx"},
        {"symbols and emoji dropped", "🔥Plan™ $100 #1", "Plan 100 1.docx"},
        {"100 letters keep 60", repeat("a", 100), repeat("a", 60) + ".docx"},
        {"the limit counts characters, not bytes", repeat("ж", 100), repeat("ж", 60) + ".docx"},
        {"dropped characters do not count", repeat("/", 30) + repeat("b", 70),
         repeat("b", 60) + ".docx"},
        {"trimming happens after the limit", repeat("x", 59) + "  tail", repeat("x", 59) + ".docx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(document_file_name(row.input), row.expected);
    }
}

TEST(Base64, DecodesOnlyCanonicalStandardText) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Row> rows = {
        {"no padding", "UEsDBA==", std::string("PK\x03\x04", 4)},
        {"one padding character", "UEsDBAA=", std::string("PK\x03\x04\x00", 5)},
        {"whole groups", "UEsDBAAA", std::string("PK\x03\x04\x00\x00", 6)},
        {"both special characters", "+/+/", std::string("\xfb\xff\xbf", 3)},
        {"empty", "", std::string()},
        {"missing padding", "UEsDBA", std::nullopt},
        {"url-safe alphabet", "-_-_", std::nullopt},
        {"line break inside", "UEsD\nBA==", std::nullopt},
        {"padding in the middle", "UE==UEsD", std::nullopt},
        {"three padding characters", "U===", std::nullopt},
        {"non-zero bits after the last byte", "UEsDBB==", std::nullopt},
        {"not Base64 at all", "hello world!", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(base64_decode(row.text), row.bytes);
    }
}

}  // namespace
