// save_text and save_document as the interface calls them: through the dispatch, with the save
// dialog answered by the shell double and the files written to a real folder.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/dispatch.h"
#include "support/log_capture.h"
#include "support/shell_double.h"

namespace {

namespace fs = std::filesystem;
using namespace lumarth;
using core::Json;
using test_support::AppDouble;
using test_support::LogCapture;
using test_support::make_call;

const std::string kZipHeader("PK\x03\x04", 4);
constexpr std::size_t kMiB = 1048576;

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A ZIP-looking document of exactly `size` bytes with varied content.
std::string document_of(std::size_t size) {
    std::string bytes = kZipHeader;
    for (std::size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>(i * 31 % 256);
    bytes.resize(size);
    return bytes;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

const char* kInternal = R"({"code":"INTERNAL","retryable":false})";
const char* kSaveFailed = R"({"code":"SAVE_FAILED","retryable":false})";

// A dialog whose blocking job itself breaks, which no real dialog can be made to do on demand.
class BrokenDialog : public AppDouble {
public:
    std::optional<fs::path> save_dialog_blocking(const core::SaveDialogRequest& request) override {
        save_requests.push_back(request);
        throw std::runtime_error("dialog job lost");
    }
};

class SaveCommandsTest : public ::testing::Test {
protected:
    SaveCommandsTest()
        : managed(std::make_shared<core::ManagedStates>()),
          dispatcher(app::command_table(), managed, rt) {
        dir = fs::path(::testing::TempDir()) /
              ("save-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        app = std::make_shared<AppDouble>();
    }
    ~SaveCommandsTest() override { fs::remove_all(dir); }

    core::Answer answer(std::string name, Json args) {
        auto pending = make_call(std::move(name), std::move(args), app);
        EXPECT_TRUE(dispatcher.invoke_handler(std::move(pending.call)));
        return pending.answer.get();
    }

    static Json text_args(std::string kind, std::string contents, std::string date = "2025-01-31") {
        return Json{{"kind", std::move(kind)}, {"contents", std::move(contents)}, {"date", date}};
    }
    static Json document_args(std::string name, std::string_view bytes) {
        return Json{{"name", std::move(name)}, {"contentsBase64", base64(bytes)}};
    }

    runtime::Runtime rt{{.worker_threads = 2}};
    std::shared_ptr<core::ManagedStates> managed;
    core::Dispatcher dispatcher;
    std::shared_ptr<AppDouble> app;
    fs::path dir;
};

TEST_F(SaveCommandsTest, TextIsOfferedUnderItsKindAndWrittenExactly) {
    struct Row {
        const char* name;
        std::string kind;
        std::string date;
        core::SaveDialogRequest offered;
        std::string logged;
    };
    const std::vector<Row> rows = {
        {"data export",
         "data-export",
         "2025-01-31",
         {"lumarth-data-2025-01-31.json", "JSON", "json"},
         "DataExport"},
        {"backup codes ignore the date",
         "backup-codes",
         "1999-12-31",
         {"lumarth-backup-codes.txt", "Text", "txt"},
         "BackupCodes"},
    };
    // No newline added, none translated, multi-byte text kept byte for byte.
    const std::string contents = "{\"codes\":[\"a1b2-c3d4\"]}\r\nzweite Zeile ✓\n\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->save_requests.clear();
        app->save_choice = dir / (row.kind + ".out");
        LogCapture log;

        core::Answer a = answer("save_text", text_args(row.kind, contents, row.date));
        EXPECT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json, Json(app->save_choice->string()).dump());

        ASSERT_EQ(app->save_requests.size(), 1u);
        const auto& asked = app->save_requests[0];
        EXPECT_EQ(asked.suggested_name, row.offered.suggested_name);
        EXPECT_EQ(asked.filter_name, row.offered.filter_name);
        EXPECT_EQ(asked.extension, row.offered.extension);

        EXPECT_EQ(read_all(*app->save_choice), contents);
        EXPECT_EQ(mode_of(*app->save_choice), 0600u);

        // The event names the kind only: neither the path nor anything of the contents.
        const auto events = log.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, core::LogLevel::info);
        EXPECT_EQ(events[0].fields, (Json{{"event", "file.saved"}, {"kind", row.logged}}));
    }
}

TEST_F(SaveCommandsTest, AnExistingFileIsTruncatedAndNarrowedToItsOwner) {
    const fs::path target = dir / "codes.txt";
    std::ofstream(target) << std::string(4096, 'o');
    fs::permissions(target, fs::perms(0644));
    app->save_choice = target;

    EXPECT_TRUE(answer("save_text", text_args("backup-codes", "new")).ok);
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(SaveCommandsTest, DocumentsAreCheckedBeforeAnyDialog) {
    struct Row {
        const char* name;
        std::string contents_base64;
        bool accepted;
    };
    const std::string largest = document_of(kMiB);
    const std::vector<Row> rows = {
        {"exactly 1 MiB", base64(largest), true},
        {"the smallest ZIP header", base64(kZipHeader), true},
        {"one byte over 1 MiB", base64(document_of(kMiB + 1)), false},
        {"shorter than a ZIP header", base64(kZipHeader.substr(0, 3)), false},
        {"empty", "", false},
        {"not a ZIP", base64("%PDF-1.7 not a word document"), false},
        {"ZIP signature of another record", base64(std::string("PK\x05\x06....", 8)), false},
        {"Base64 with a line break", base64(largest.substr(0, 60)).insert(40, "\n"), false},
        {"URL-safe Base64", "UEsDBP__", false},
        {"Base64 without padding", "UEsDBAA", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->save_requests.clear();
        const fs::path target = dir / (std::string(row.name) + ".docx");
        app->save_choice = target;

        core::Answer a = answer("save_document",
                                Json{{"name", "Canary"}, {"contentsBase64", row.contents_base64}});
        if (row.accepted) {
            EXPECT_TRUE(a.ok) << a.json;
            EXPECT_EQ(a.json, Json(target.string()).dump());
            EXPECT_EQ(base64(read_all(target)), row.contents_base64);
            EXPECT_EQ(mode_of(target), 0600u);
        } else {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.json, kInternal);
            EXPECT_TRUE(app->save_requests.empty()) << "a dialog was shown";
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

TEST_F(SaveCommandsTest, DocumentDialogOffersAWordDocumentUnderACleanName) {
    app->save_choice = dir / "chosen.docx";
    LogCapture log;
    EXPECT_TRUE(answer("save_document", document_args("Q3/../secrets:*.docx", kZipHeader)).ok);

    ASSERT_EQ(app->save_requests.size(), 1u);
    EXPECT_EQ(app->save_requests[0].suggested_name, "Q3..secrets.docx");
    EXPECT_EQ(app->save_requests[0].filter_name, "Word document");
    EXPECT_EQ(app->save_requests[0].extension, "docx");
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields, (Json{{"event", "file.saved"}, {"kind", "canary-document"}}));
}

TEST_F(SaveCommandsTest, CancellingAnswersNullAndLeavesNoTrace) {
    struct Row {
        const char* name;
        std::optional<fs::path> choice;
    };
    const std::vector<Row> rows = {
        {"cancelled", std::nullopt},
        {"not a local path", fs::path("relative/name.txt")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->save_choice = row.choice;
        LogCapture log;
        const std::vector<std::pair<std::string, Json>> calls = {
            {"save_text", text_args("data-export", "{}")},
            {"save_document", document_args("Report", kZipHeader)},
        };
        for (const auto& [command, args] : calls) {
            SCOPED_TRACE(command);
            core::Answer a = answer(command, args);
            EXPECT_TRUE(a.ok);
            EXPECT_EQ(a.json, "null");
        }
        EXPECT_TRUE(log.events().empty());
        EXPECT_TRUE(fs::is_empty(dir));
        EXPECT_FALSE(fs::exists("relative"));
    }
}

TEST_F(SaveCommandsTest, UnwritablePlacesAnswerSaveFailed) {
    struct Row {
        const char* name;
        fs::path choice;
    };
    const std::vector<Row> rows = {
        {"folder that does not exist", dir / "missing" / "codes.txt"},
        {"a folder itself", dir},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app->save_choice = row.choice;
        LogCapture log;
        for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
                 {"save_text", text_args("backup-codes", "1234-5678")},
                 {"save_document", document_args("Report", kZipHeader)}}) {
            SCOPED_TRACE(command);
            core::Answer a = answer(command, args);
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.json, kSaveFailed);
        }
        EXPECT_TRUE(log.events().empty());
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(SaveCommandsTest, ALostDialogJobIsInternal) {
    app = std::make_shared<BrokenDialog>();
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"save_text", text_args("data-export", "{}")},
             {"save_document", document_args("Report", kZipHeader)}}) {
        SCOPED_TRACE(command);
        core::Answer a = answer(command, args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.json, kInternal);
    }
    EXPECT_EQ(app->save_requests.size(), 2u);
}

}  // namespace
