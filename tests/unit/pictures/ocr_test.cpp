// Text recognition: reading tesseract's rows into lines, the patterns that make findings, and
// runs of the real program on drawn text (and of stand-ins for what it cannot be made to do:
// hang, fail, stop reading).

#include "tools/pictures/ocr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pictures/picture_files.h"
#include "support/temp_dir.h"
#include "tools/pictures/load.h"

namespace lumarth::pictures {
namespace {

namespace fs = std::filesystem;
using test_support::drawn_pictures;

// Builds one word row (level 5) of tesseract's TSV: level, page, block 1, paragraph 1, line, word
// 1, left, top 20, width 30, height 40, confidence and text, twelve tab-separated fields ending in
// a newline.
std::string row(const std::string& page, const std::string& line, const std::string& conf,
                const std::string& text, const std::string& left = "10") {
    return "5\t" + page + "\t1\t1\t" + line + "\t1\t" + left + "\t20\t30\t40\t" + conf + "\t" +
           text + "\n";
}

// Keeps only each word's text, so the comparisons below test grouping and skipping without looking
// at boxes.
std::vector<std::vector<std::string>> words_of(const std::vector<OcrLine>& lines) {
    std::vector<std::vector<std::string>> out;
    for (const OcrLine& line : lines) {
        out.emplace_back();
        for (const OcrWord& word : line) out.back().push_back(word.text);
    }
    return out;
}

TEST(TesseractRows, WordsAreGroupedIntoLines) {
    using Words = std::vector<std::vector<std::string>>;
    struct Row {
        const char* name;
        std::string tsv;
        Words words;
    };
    const std::string header =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\t"
        "text\n";
    // The header row is passed over; a change of line number starts a new line even when an
    // earlier number comes back; a page that does not parse counts as page 0, so "x" and "0" share
    // a line; a word whose box or confidence does not parse is dropped, as is a row with fewer
    // than twelve fields or a level that is not exactly "5".
    const std::vector<Row> rows = {
        {"two lines",
         header + row("1", "1", "95", "Call") + row("1", "1", "90", "me") +
             row("1", "2", "91", "later"),
         Words{{"Call", "me"}, {"later"}}},
        {"negative confidence and blank words skipped",
         row("1", "1", "-1", "ghost") + row("1", "1", "90", "   ") + row("1", "1", "80", "real"),
         Words{{"real"}}},
        {"a skipped row does not split a line",
         row("1", "1", "90", "a") + "4\t1\t1\t1\t2\t0\t0\t0\t9\t9\t-1\t\n" +
             row("1", "1", "90", "b"),
         Words{{"a", "b"}}},
        {"a word of another line splits",
         row("1", "1", "90", "a") + row("1", "2", "90", "b") + row("1", "1", "90", "c"),
         Words{{"a"}, {"b"}, {"c"}}},
        {"malformed page counts as page 0", row("x", "1", "90", "a") + row("0", "1", "90", "b"),
         Words{{"a", "b"}}},
        {"malformed box skipped", row("1", "1", "90", "a", "ten") + row("1", "1", "90", "b"),
         Words{{"b"}}},
        {"malformed confidence skipped", row("1", "1", "high", "a"), Words{}},
        {"fewer than twelve fields", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\n", Words{}},
        {"level must be exactly 5", " 5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\tx\n", Words{}},
        {"blanks around fields and a carriage return",
         "5\t 1 \t1\t1\t1\t1\t 10 \t20\t30\t40\t 90 \t word\r\n", Words{{"word"}}},
        {"fields past the twelfth ignored", "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t90\tword\textra\n",
         Words{{"word"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // 100 and 200 are the picture's width and height, by which pixel boxes become fractions.
        EXPECT_EQ(words_of(parse_tesseract_tsv(r.tsv, 100, 200)), r.words);
    }
    // Box 10, 20, 30, 40 on a 100 × 200 picture: x 10/100 = 0.1, y 20/200 = 0.1, w 30/100 = 0.3, h
    // 40/200 = 0.2.
    const auto boxes = parse_tesseract_tsv(row("1", "1", "90", "a"), 100, 200);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0][0].x, 0.1f);
    EXPECT_FLOAT_EQ(boxes[0][0].y, 0.1f);
    EXPECT_FLOAT_EQ(boxes[0][0].w, 0.3f);
    EXPECT_FLOAT_EQ(boxes[0][0].h, 0.2f);
    // A picture of width 0 yields no lines at all.
    EXPECT_TRUE(parse_tesseract_tsv(row("1", "1", "90", "a"), 0, 200).empty());
}

// A line of words, each box one tenth wide, side by side.
OcrLine line_of(std::initializer_list<const char*> words) {
    // Words sit at x 0, 0.1, 0.2 and so on, y 0.5, 0.1 wide and 0.05 high; x is summed in float
    // steps, so expected regions are compared with a tolerance.
    OcrLine line;
    float x = 0;
    for (const char* w : words) {
        line.push_back(OcrWord{w, x, 0.5f, 0.1f, 0.05f});
        x += 0.1f;
    }
    return line;
}

TEST(TextFindings, PatternsInOrderWithoutReportingTextTwice) {
    struct Expected {
        std::string kind, label;
        std::optional<Region> region;
    };
    struct Row {
        const char* name;
        OcrLine line;
        std::vector<Expected> findings;
    };
    // The box of a line's first word, the region of a finding made of that word alone.
    const Region first{0, 0.5f, 0.1f, 0.05f};
    // A finding's region spans the words it covers: "+49 30 12345" is words 1 to 3, so x 0.1 and w
    // 0.3. Findings come in pattern order, not word order: the IBAN is reported before "Rechnung",
    // which stands before it in the line.
    const std::vector<Row> rows = {
        {"eight digits are no phone number", line_of({"Call", "+49", "30", "1234"}), {}},
        {"nine digits are",
         line_of({"Call", "+49", "30", "12345"}),
         {{"phone", "Phone number: +49 30 12345", Region{0.1f, 0.5f, 0.3f, 0.05f}}}},
        {"e-mail first, its digits never a phone",
         line_of({"bob2000111222@mail.example.com", "0170", "1234567"}),
         {{"email", "Email address: bob2000111222@mail.example.com", first},
          {"phone", "Phone number: 0170 1234567", Region{0.1f, 0.5f, 0.2f, 0.05f}}}},
        {"IBAN before the bill word, the phone inside it skipped",
         line_of({"Rechnung", "DE89", "3704", "0044", "0532", "0130", "00"}),
         {{"iban", "Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
           Region{0.1f, 0.5f, 0.6f, 0.05f}},
          {"document", "Private screen or document: Rechnung", first}}},
        {"handle shown from its at sign",
         line_of({"follow", "@alice_wonder"}),
         {{"handle", "Username: @alice_wonder", Region{0.1f, 0.5f, 0.1f, 0.05f}}}},
        {"handle at the start of the line",
         line_of({"@bob_the_builder"}),
         {{"handle", "Username: @bob_the_builder", first}}},
        {"web address",
         line_of({"see", "https://example.com/u/alice"}),
         {{"url", "Web address: https://example.com/u/alice", Region{0.1f, 0.5f, 0.1f, 0.05f}}}},
        {"number plate over two words",
         line_of({"B-MW", "1234"}),
         {{"plate", "Possible licence plate: B-MW 1234", Region{0, 0.5f, 0.2f, 0.05f}}}},
        {"bill words in any case",
         line_of({"Your", "INVOICE", "and", "Account", "Number"}),
         {{"document", "Private screen or document: INVOICE", Region{0.1f, 0.5f, 0.1f, 0.05f}},
          {"document", "Private screen or document: Account Number",
           Region{0.3f, 0.5f, 0.2f, 0.05f}}}},
        {"Unicode digits count for the pattern, not for the digit count",
         line_of({"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9"}),
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<Finding> findings;
        add_finding(findings, "xmp", "Editing history (XMP)", "d", "attention");
        append_text_findings({r.line}, findings);
        // ASSERT rather than EXPECT, so the loop below never indexes past the end.
        ASSERT_EQ(findings.size(), r.findings.size() + 1);
        for (std::size_t i = 0; i < r.findings.size(); ++i) {
            const Finding& f = findings[i + 1];
            EXPECT_EQ(f.id, "f" + std::to_string(i + 1));
            EXPECT_EQ(f.kind, r.findings[i].kind);
            EXPECT_EQ(f.label, r.findings[i].label);
            ASSERT_TRUE(f.region);
            EXPECT_NEAR(f.region->x, r.findings[i].region->x, 1e-6);
            EXPECT_NEAR(f.region->y, r.findings[i].region->y, 1e-6);
            EXPECT_NEAR(f.region->w, r.findings[i].region->w, 1e-6);
            EXPECT_NEAR(f.region->h, r.findings[i].region->h, 1e-6);
        }
    }
}

// Kind and label joined with " | ", the form the Recognition rows are written in.
std::vector<std::string> labels_of(const std::vector<OcrLine>& lines) {
    std::vector<Finding> findings;
    append_text_findings(lines, findings);
    std::vector<std::string> labels;
    for (const Finding& f : findings) labels.push_back(f.kind + " | " + f.label);
    return labels;
}

// Throws so a fixture that cannot be loaded fails the test instead of giving it an empty picture.
Picture drawn(const char* name) {
    auto loaded = picture_load((drawn_pictures() / name).string());
    if (!loaded) throw std::runtime_error(std::string("cannot load ") + name);
    return std::move(loaded->picture);
}

TEST(Recognition, TheRealRecogniserReadsDrawnText) {
    struct Row {
        const char* name;
        std::vector<std::string> labels;
    };
    const std::vector<Row> rows = {
        {"text-mail.png",
         {"email | Email address: alice@example.com", "phone | Phone number: +49 170 1234567"}},
        {"text-bill.png",
         {"iban | Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
          "document | Private screen or document: Rechnung"}},
        {"text-handle.png", {"handle | Username: @alice_wonder"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // No value means the recogniser could not be run or failed; a value holds its lines,
        // possibly none.
        const auto lines = run_tesseract(drawn(r.name));
        ASSERT_TRUE(lines);
        EXPECT_EQ(labels_of(*lines), r.labels);
    }
}

TEST(Recognition, AWidePictureIsReadAt4000AndItsBoxesStayFractionsOfTheWhole) {
    // The longer side is brought down to 4000 and the other scaled with it: 6000 × 3000 becomes
    // 4000 × 2000. Pictures whose sides are at most 4000 keep their size and are never enlarged.
    EXPECT_EQ(recognition_size(6000, 3000), (Size{4000, 2000}));
    EXPECT_EQ(recognition_size(4000, 100), (Size{4000, 100}));
    EXPECT_EQ(recognition_size(50, 40), (Size{50, 40}));

    // The address is drawn at x 600, baseline 1560 of 6000 × 3000, 120 points high.
    const auto lines = run_tesseract(drawn("text-wide.png"));
    ASSERT_TRUE(lines);
    std::vector<Finding> findings;
    append_text_findings(*lines, findings);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].label, "Email address: bob@example.org");
    ASSERT_TRUE(findings[0].region);
    const Region r = *findings[0].region;
    // Although read at 4000 × 2000, the box is a fraction of the whole picture: x 600/6000 = 0.1.
    EXPECT_NEAR(r.x, 600.0f / 6000, 0.01f);
    EXPECT_NEAR(r.y + r.h, 1590.0f / 3000, 0.02f);  // descenders reach below the baseline
    // 120/3000 = 0.04 of the height.
    EXPECT_NEAR(r.h, 120.0f / 3000, 0.015f);
    // Between 900 and 1500 of the 6000 pixels across.
    EXPECT_GT(r.w, 0.15f);
    EXPECT_LT(r.w, 0.25f);
}

// Writes shell scripts into a temporary directory, each to be run in place of the recogniser.
class StandIn : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path script(const char* name, const std::string& body) {
        const fs::path path = dir.path() / name;
        test_support::write_file(path, "#!/bin/sh\n" + body);
        // Makes the script executable for its owner; without this, starting it would fail.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

TEST_F(StandIn, OnlyAProgramThatTakesItsInputAndSucceedsIsRead) {
    // One word row, "Rechnung", which printf writes out with real tabs.
    const std::string answer =
        "printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t5\\t5\\t90\\tRechnung\\n'\n";
    // Noise compresses badly, so the PNG is far larger than a pipe's buffer.
    Picture noise = make_picture(600, 400, 3);
    // A fixed seed, so the picture and the size of its PNG are the same on every run.
    std::mt19937 random(7);
    for (auto& v : noise.pixels) v = static_cast<std::uint8_t>(random());

    struct Row {
        const char* name;
        std::string body;
        bool read;
    };
    const std::vector<Row> rows = {
        {"reads all, answers, exits 0",
         "[ \"$1 $2 $3 $#\" = 'stdin stdout tsv 3' ] || exit 9\ncat >/dev/null\n" + answer, true},
        {"exits with a failure", "cat >/dev/null\n" + answer + "exit 3\n", false},
        {"stops reading at once", "exec 0<&-\n" + answer, false},
        {"killed by a signal", "cat >/dev/null\nkill -9 $$\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecogniserOptions options;
        options.program = script("recogniser", r.body);
        const auto lines = run_tesseract(noise, options);
        EXPECT_EQ(lines.has_value(), r.read);
        if (lines) {
            EXPECT_EQ(words_of(*lines), (std::vector<std::vector<std::string>>{{"Rechnung"}}));
        }
    }

    // A program path that does not exist gives no value instead of throwing.
    RecogniserOptions missing;
    missing.program = dir.path() / "not-there";
    EXPECT_FALSE(run_tesseract(noise, missing));
}

TEST_F(StandIn, TheRecogniserRunsOneThreadUnlessTheUserSetsOtherwise) {
    RecogniserOptions options;
    // The script answers with a single word holding the value of OMP_THREAD_LIMIT it was started
    // with.
    options.program = script("threads",
                             "cat >/dev/null\n"
                             "printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t5\\t5\\t90\\t%s\\n' "
                             "\"threads=$OMP_THREAD_LIMIT\"\n");
    // A 20 × 20 picture keeps the run short; only the environment is under test.
    const auto lines = run_tesseract(test_support::pattern_picture(20, 20), options);
    ASSERT_TRUE(lines);
    // The test session may set it itself; then that value must reach the program unchanged.
    const char* own = std::getenv("OMP_THREAD_LIMIT");
    EXPECT_EQ(
        words_of(*lines),
        (std::vector<std::vector<std::string>>{{std::string("threads=") + (own ? own : "1")}}));
}

TEST_F(StandIn, AHungRecogniserIsKilledAtTheLimit) {
    const fs::path pid_file = dir.path() / "pid";
    RecogniserOptions options;
    // exec keeps the pid the script wrote, so the file names the sleeping process itself.
    options.program = script("hang", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    options.time_limit = std::chrono::milliseconds(500);
    // The script never answers; after 500 ms the run gives up and yields no value.
    EXPECT_FALSE(run_tesseract(test_support::pattern_picture(20, 20), options));
    const int pid = std::stoi(test_support::read_file(pid_file));
    // Signal 0 only checks whether the pid still exists; a zombie not yet reaped would still be
    // found.
    EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped
}

// Still alive: not gone and not a zombie waiting for whoever adopted it.
bool alive(int pid) {
    // A missing stat file means the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name in parentheses may itself hold ")", so the last one is searched for; the state
    // letter follows it after one space.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(StandIn, WhatAHungRecogniserStartedIsKilledWithIt) {
    const fs::path pid_file = dir.path() / "helper-pid";
    RecogniserOptions options;
    // A wrapper that leaves its work to a helper of its own, as a recogniser's script might.
    options.program =
        script("wrapper", "sleep 600 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    options.time_limit = std::chrono::milliseconds(500);
    EXPECT_FALSE(run_tesseract(test_support::pattern_picture(20, 20), options));
    const int helper = std::stoi(test_support::read_file(pid_file));
    // Killed at once with its group; the one who adopted it may take a moment to reap it.
    for (int i = 0; i < 100 && alive(helper); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(alive(helper));
    // Kills a helper that survived, so a failing run leaves no process sleeping for ten minutes.
    if (alive(helper)) ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace lumarth::pictures
