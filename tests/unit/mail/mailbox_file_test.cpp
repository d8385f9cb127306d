// The mailbox list on disk: what is read, what is written back, and what a crash part-way
// through a save leaves behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "core/keyring_store.h"
#include "core/settings.h"
#include "mail/local_mailbox.h"
#include "mail/store.h"

namespace lumarth::mail {

// Readable failures.
inline void PrintTo(const LocalMailbox& m, std::ostream* out) {
    *out << local_mailbox_to_json(m).dump();
}

namespace {

namespace fs = std::filesystem;

fs::path fixture(std::string_view name) {
    // LUMARTH_TEST_FIXTURES is supplied at build time. All mail fixtures live in its "mail"
    // folder.
    return fs::path(LUMARTH_TEST_FIXTURES) / "mail" / name;
}

std::string slurp(const fs::path& file) {
    // Binary mode keeps the bytes exact for comparison. An unopened file yields an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path& file, std::string_view bytes) {
    // Truncates first, so the file holds exactly these bytes afterwards.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Smallest valid record: required fields only, with the address derived from the id. Scan state
// and last_error are left unset so that equality checks see exactly what a test adds.
LocalMailbox mailbox(std::string id, std::optional<std::string> owner = std::nullopt) {
    LocalMailbox m;
    m.id = std::move(id);
    m.owner = std::move(owner);
    m.address = m.id + "@example.test";
    m.provider = "imap";
    m.method = AuthMethod::app_password;
    m.host = "mail.example.test";
    m.port = 993;
    return m;
}

// The records of object-form.json, as the program must understand them.
std::vector<LocalMailbox> object_form_records() {
    // Expected contents of object-form.json, chosen to reach field limits: uid_validity
    // 4294967295, last_uid 0, port 65535, and a last_error with non-ASCII punctuation and a
    // newline.
    LocalMailbox full = mailbox("mbx-full", "acct-1");
    full.address = "ada@example.test";
    full.provider = "gmail";
    full.method = AuthMethod::google;
    full.host = "imap.gmail.com";
    full.uid_validity = 4294967295u;
    full.last_uid = 0;
    full.last_scan_at = "2026-01-02T03:04:05.000Z";
    full.last_error = "Sign-in was refused \u2013 check the app password \u201cquoted\u201d\n";
    // No owner and no scan state, so optional fields must round-trip as absent.
    LocalMailbox bare = mailbox("mbx-bare");
    bare.address = "bob@example.test";
    bare.port = 143;
    LocalMailbox ms = mailbox("mbx-ms", "acct-2");
    ms.address = "cy@example.test";
    ms.provider = "outlook";
    ms.method = AuthMethod::microsoft;
    ms.host = "outlook.office365.com";
    ms.port = 65535;
    ms.uid_validity = 1;
    ms.last_uid = 4294967295u;
    return {full, bare, ms};
}

class MailboxFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A per-test folder named by process id and test name, so concurrent runs and different
        // tests never share files.
        dir = fs::path(::testing::TempDir()) /
              ("mail-file-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run before the test starts.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Only carried by the store here: nothing below reaches the keyring or the service.
        api = api::api_client_new(
            std::make_shared<core::SettingsStore>(dir / "settings.json", core::settings_default()),
            std::make_shared<core::KeyringStore>());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Each call builds a fresh store from the file, so a reload shows only what was saved.
    std::shared_ptr<MailStore> load(const fs::path& path) { return mail_store_load(path, api); }

    fs::path dir;
    std::shared_ptr<api::ApiClient> api;
};

// Every accepted input form loads to the same three records and is saved back byte-for-byte as
// object-form.json, with owner-only permissions.
TEST_F(MailboxFile, RecordsAreWrittenBackInOneFixedForm) {
    struct Row {
        const char* name;
        const char* input;
        const char* written;
        std::size_t records;
    };
    const Row rows[] = {
        {"object form", "object-form.json", "object-form.json", 3},
        {"positional form", "positional-form.json", "object-form.json", 3},
        {"missing optional keys, unknown keys, any key order",
         "optional-keys-missing-unknown-keys-extra.json", "object-form.json", 3},
        {"empty list", "empty-list.json", "empty-list.json", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir / "mail.json";
        spill(path, slurp(fixture(row.input)));
        auto store = load(path);
        auto records = store->mail_store_snapshot();
        ASSERT_EQ(records.size(), row.records);
        if (row.records > 0) {
            // The positional form and the form with missing optional keys and unknown keys must
            // load to the same records as the object form.
            EXPECT_EQ(records, object_form_records());
        }

        // A writer whose id matches nothing still writes the whole list.
        ASSERT_TRUE(store->mail_store_remove("no-such-mailbox"));
        EXPECT_EQ(slurp(path), slurp(fixture(row.written)));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // 0600: read and write for the owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A single fault in any record rejects the whole file. The store starts empty and the file is left
// byte-for-byte as it was until the next save.
TEST_F(MailboxFile, OneFaultAnywhereMakesAnEmptyListAndNothingIsWrittenBack) {
    const char* faults[] = {
        "host-missing.json",
        "host-given-twice.json",
        "port-out-of-range.json",
        "port-as-string.json",
        "port-with-fraction.json",
        "port-negative.json",
        "uid-validity-over-u32.json",
        "last-uid-negative.json",
        "method-unknown.json",
        "method-wrong-case.json",
        "owner-not-text.json",
        "last-error-object.json",
        "id-null.json",
        "positional-ten-values.json",
        "positional-twelve-values.json",
        "top-level-object.json",
        "record-is-string.json",
        "truncated.json",
        "second-record-bad.json",
        "address-not-utf8.json",
    };
    for (const char* name : faults) {
        SCOPED_TRACE(name);
        const fs::path path = dir / "mail.json";
        const std::string bytes = slurp(fixture(name));
        // Guards against a missing fixture, which slurp would read as empty and which would then
        // pass for an empty list.
        ASSERT_FALSE(bytes.empty());
        spill(path, bytes);

        auto store = load(path);
        EXPECT_TRUE(store->mail_store_snapshot().empty());
        EXPECT_EQ(slurp(path), bytes);

        // The next save replaces the whole file with the list as it is now.
        ASSERT_TRUE(store->mail_store_upsert(mailbox("mbx-new")));
        // The faulty file has been replaced: it now reloads as just the new record.
        auto reread = load(path)->mail_store_snapshot();
        EXPECT_EQ(reread, std::vector<LocalMailbox>{mailbox("mbx-new")});
    }
}

TEST_F(MailboxFile, WritersKeepFileOrderAndTouchOnlyWhatTheyName) {
    const fs::path path = dir / "nested" / "config" / "mail.json";  // folders made on save
    auto store = load(path);
    LocalMailbox failing = mailbox("b");
    // Set so the later scan can be seen clearing it.
    failing.last_error = "The server refused the sign-in.";
    for (const auto& m : {mailbox("a", "acct-other"), failing, mailbox("c"), mailbox("d")}) {
        ASSERT_TRUE(store->mail_store_upsert(m));
    }

    // A second connection of a mailbox replaces its record and moves it to the end.
    LocalMailbox again = mailbox("a", "acct-other");
    again.host = "imap2.example.test";
    ASSERT_TRUE(store->mail_store_upsert(again));

    // Only unowned records named in the set change hands; "a" stays with its account.
    auto claimed = store->mail_store_claim("acct-me", {"a", "c", "not-here"});
    ASSERT_TRUE(claimed);
    // One: "a" already has an owner and "not-here" does not exist, so only "c" is claimed.
    EXPECT_EQ(*claimed, 1u);

    // 77 is recorded as uid_validity with no last UID. The call also sets a scan time.
    ASSERT_TRUE(store->mail_store_record_scan("b", 77, std::nullopt));
    ASSERT_TRUE(store->mail_store_record_error("d", "Mailbox unavailable."));

    // What the file holds after a reload, not just what memory holds.
    auto records = load(path)->mail_store_snapshot();
    // Order b, c, d, a: the second upsert of "a" moved it to the end.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].id, "b");
    EXPECT_EQ(records[1].id, "c");
    EXPECT_EQ(records[2].id, "d");
    EXPECT_EQ(records[3], again);
    EXPECT_EQ(records[1].owner, "acct-me");
    EXPECT_EQ(records[0].owner, std::nullopt);
    EXPECT_EQ(records[0].uid_validity, 77u);
    EXPECT_EQ(records[0].last_uid, std::nullopt);
    EXPECT_EQ(records[0].last_error, std::nullopt);  // a good check clears the last failure
    ASSERT_TRUE(records[0].last_scan_at);
    // The stored scan time uses the clock's fixed format with a zero fraction.
    EXPECT_TRUE(std::regex_match(*records[0].last_scan_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)")))
        << *records[0].last_scan_at;
    EXPECT_EQ(records[2].last_error, "Mailbox unavailable.");
    // Recording an error leaves the scan time unset.
    EXPECT_EQ(records[2].last_scan_at, std::nullopt);
}

TEST_F(MailboxFile, AFailedSaveIsReportedAndKeepsTheChangeInMemory) {
    // A regular file where the parent folder should be, so every save fails.
    spill(dir / "not-a-folder", "x");
    const fs::path path = dir / "not-a-folder" / "mail.json";
    auto store = load(path);
    EXPECT_TRUE(store->mail_store_snapshot().empty());

    auto saved = store->mail_store_upsert(mailbox("kept"));
    ASSERT_FALSE(saved);
    // The failed save reports INTERNAL, but the new record stays in the list in memory.
    EXPECT_EQ(saved.error().code, "INTERNAL");
    EXPECT_EQ(store->mail_store_snapshot(), std::vector<LocalMailbox>{mailbox("kept")});

    // Claiming nothing does not write at all, so it cannot fail; claiming something must.
    auto none = store->mail_store_claim("acct", {"other"});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    auto one = store->mail_store_claim("acct", {"kept"});
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().code, "INTERNAL");
    // The failed claim has still changed the owner in memory.
    EXPECT_EQ(store->mail_store_snapshot().at(0).owner, "acct");
}

// A child process saves in a loop and is killed at a random moment, 200 times. Whatever moment
// the kill hits, the file must still read as a complete list: the one before that save or the
// one after it. A file rewritten in place would be found empty or cut short.
TEST_F(MailboxFile, KilledMidSaveLeavesTheOldListOrTheNewOne) {
    const fs::path path = dir / "mail.json";
    std::vector<LocalMailbox> base;
    for (int i = 0; i < 40; ++i) {
        LocalMailbox m = mailbox("mbx-" + std::to_string(i), "acct-1");
        // 40 records of 1500 characters put about 60000 bytes in each save, widening the window a
        // kill can land in.
        m.last_error = std::string(1500, static_cast<char>('a' + i % 26));  // a longer write
        base.push_back(m);
    }
    {
        // Writes the starting list and lets the store go before any child starts.
        auto store = load(path);
        for (const auto& m : base) ASSERT_TRUE(store->mail_store_upsert(m));
    }

    const unsigned seed = std::random_device{}();
    // The seed is traced so a failing run's random pauses can be repeated.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pause_us(0, 3000);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int ready[2];
        // The pipe lets the parent wait until the child has finished at least one save.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child loops forever and never returns; only the parent's SIGKILL ends it.
        if (child == 0) {
            ::close(ready[0]);
            auto store = load(path);
            for (unsigned n = 0;; ++n) {
                (void)store->mail_store_record_error("mbx-7", "round " + std::to_string(n));
                // Signals once, after the first save has returned.
                if (n == 0) (void)!::write(ready[1], "x", 1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child is inside its save loop now
        ::close(ready[0]);
        // A random pause of 0 to 3000 microseconds moves the kill to a different point in the save
        // each round.
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        ::kill(child, SIGKILL);
        // Reaping the child guarantees it is gone before the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);

        // The file must still parse as all 40 records whatever moment the kill hit.
        auto records = load(path)->mail_store_snapshot();
        ASSERT_EQ(records.size(), base.size());
        for (std::size_t i = 0; i < base.size(); ++i) {
            LocalMailbox expected = base[i];
            // Only mbx-7 changes: its last_error is either the starting text or a "round n" text.
            // Every other field must equal the starting record.
            if (expected.id == "mbx-7") {
                ASSERT_TRUE(records[i].last_error);
                EXPECT_TRUE(records[i].last_error->starts_with("round ") ||
                            records[i].last_error == base[i].last_error);
                expected.last_error = records[i].last_error;
            }
            ASSERT_EQ(records[i], expected);
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mode is still 0600 after 200 interrupted saves.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only string "id" members of object elements count. Strings, arrays, null, numeric ids and
// objects without "id" are skipped. A repeated id appears once, and a reply that is not an array
// gives an empty set.
TEST(MailboxIdSet, TakesStringIdsOfObjectElementsOnly) {
    struct Row {
        const char* name;
        const char* reply;
        MailboxIds ids;
    };
    const Row rows[] = {
        {"ids of objects", R"([{"id":"a","address":"x@y.z"},{"id":"b"}])", {"a", "b"}},
        {"other elements skipped",
         R"([{"id":"a"},"b",["c"],null,{"id":4},{"mailbox":"d"}])",
         {"a"}},
        {"repeated id counted once", R"([{"id":"a"},{"id":"a"}])", {"a"}},
        {"not an array", R"({"mailboxes":[{"id":"a"}]})", {}},
        {"null", "null", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto reply = core::json_parse(row.reply);
        ASSERT_TRUE(reply);
        EXPECT_EQ(mailbox_id_set(*reply), row.ids);
    }
    // broker_domain_set reads "domain" instead of "id", so the element with only an id contributes
    // nothing.
    auto brokers = core::json_parse(R"([{"domain":"people.test","id":"x"},{"id":"y"}])");
    ASSERT_TRUE(brokers);
    EXPECT_EQ(broker_domain_set(*brokers), MailboxIds{"people.test"});
}

// Written form is an object with provider then refresh. On reading, key order and extra members do
// not matter, and a two-element array is also accepted. Reading fails for a missing member, a
// non-string refresh, a duplicated key, text that is not JSON, and a one-element array.
TEST(OAuthSecretText, NeedsBothMembersAsStrings) {
    auto text = oauth_secret_to_text({"google", "1//refresh-token"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"provider":"google","refresh":"1//refresh-token"})");
    for (const char* good : {text->c_str(), R"(["google","1//refresh-token"])",
                             R"({"refresh":"1//refresh-token","extra":1,"provider":"google"})"}) {
        SCOPED_TRACE(good);
        auto back = oauth_secret_from_text(good);
        // Prints the reported reason when a good input is refused.
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, (OAuthSecret{"google", "1//refresh-token"}));
    }

    for (const char* bad : {R"({"provider":"google"})", R"({"provider":"google","refresh":7})",
                            R"({"provider":"google","refresh":"a","refresh":"b"})", "app-password",
                            R"(["google"])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(oauth_secret_from_text(bad));
    }
}

}  // namespace
}  // namespace lumarth::mail
