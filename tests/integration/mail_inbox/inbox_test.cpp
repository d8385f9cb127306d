// The read-only inbox against a real dovecot, the real keyring and the service double: pages of
// a 120-message INBOX, nothing flagged on the server, rendered messages served on the mail-view
// scheme, sessions kept, replaced and logged out, and everything forgotten on an account change.
// The inbox's clock is the test's, so idle and cache ages need no waiting.

#include "mail/inbox/inbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/mail_imap/fake_server.h"
#include "integration/mail_store/mail_world.h"
#include "mail/inbox/view.h"
#include "support/dovecot.h"
#include "support/service_double_fixture.h"
#include "support/temp_dir.h"

namespace lumarth::mail_test {
namespace {

using namespace std::chrono_literals;
using test_support::Dovecot;

// The whole suite shares one dovecot, one user with 120 messages and one CA for scripted servers.
// Each test gets a fresh MailWorld, a mailbox owned by kPlainId that points at that user, and an
// inbox whose commands, clock and CA the fixture controls.
class InboxWorld : public test_support::ServiceDoubleTest {
protected:
    // An ASSERT here returns from SetUpTestSuite early and leaves dovecot_ null. SetUp checks for
    // that, so each test of the suite then fails instead of using a half-built world.
    static void SetUpTestSuite() {
        ServiceDoubleTest::SetUpTestSuite();
        auto started = Dovecot::start();
        ASSERT_TRUE(started) << started.error();
        // Ownership moves out of the started handle into the raw static pointer, which
        // TearDownTestSuite deletes.
        dovecot_ = started->release();
        shared_user_ = new std::string("inbox-" + std::to_string(::getpid()) + "@example.test");
        dovecot_->add_user(*shared_user_, "app-pass-1");
        // This gives the shared user messages with UIDs 1 to 120; the paging test's UID arithmetic
        // depends on that count.
        dovecot_->add_messages(*shared_user_, 120);
        scratch_ = new test_support::TempDir("inbox-scripted");
        auto ca = test_support::make_test_ca(scratch_->path());
        ASSERT_TRUE(ca) << ca.error();
        // A heap copy is kept so scripted_tls and plant_scripted can reach the CA from any test of
        // the suite.
        scripted_ca_ = new test_support::TestCa(*ca);
    }
    static void TearDownTestSuite() {
        delete scripted_ca_;
        delete scratch_;
        delete dovecot_;
        dovecot_ = nullptr;
        delete shared_user_;
        ServiceDoubleTest::TearDownTestSuite();
    }

    void SetUp() override {
        // This stops SetUp if the service double's own setup failed, before anything here uses
        // service().
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        ASSERT_NE(dovecot_, nullptr);
        folder = std::make_unique<TempFolder>("inbox");
        world = std::make_unique<MailWorld>(folder->path(), service().url());
        mailbox_id = unique_id("box");
        // The mailbox is owned by kPlainId, which the next line makes the current account. The
        // account-change test relies on the two matching at the start.
        plant_mailbox(mailbox_id, kPlainId, *shared_user_);
        run(world->store->set_account(std::string(kPlainId)));
        // This builds the default inbox: dovecot's CA, no opener override and default options.
        make_inbox();
    }
    void TearDown() override {
        // The inbox goes first because it was built on world->store and world->api, and the world
        // was built on the folder's path.
        inbox.reset();
        world.reset();
        folder.reset();
    }

    void plant_mailbox(const std::string& id, std::string_view owner, const std::string& address,
                       std::uint16_t port = 0) {
        LocalMailbox m = local(id, owner);
        m.address = address;
        m.host = "127.0.0.1";
        // A port of 0 means the suite's dovecot; scripted servers pass their own port.
        m.port = port ? port : dovecot_->port();
        // Every user the tests add is registered with app-pass-1, the password planted here.
        world->plant(m, "app-pass-1");
    }

    // A mailbox on a scripted server (with its own CA), and an inbox that trusts that CA.
    std::string plant_scripted(const mail_imap_test::FakeServer& server) {
        // The inbox made here replaces the one from SetUp, so later list and read calls trust only
        // the scripted CA. The commands vector keeps collecting across both inboxes.
        const std::string id = unique_id("scripted");
        plant_mailbox(id, kPlainId, "scripted@example.test", server.port());
        make_inbox({}, scripted_ca_->ca_file.string());
        return id;
    }
    // Closes the inbox when it goes, so that a scripted server declared before it is left by
    // the sessions it kept (the server waits for its connections to end).
    struct ClosesInbox {
        InboxWorld* world;
        // Locals are destroyed in reverse order. A ClosesInbox declared after its FakeServer
        // therefore runs first, closing the inbox before the server's destructor waits on its
        // connections.
        ~ClosesInbox() {
            if (world->inbox) mail::mail_inbox_close(*world->inbox);
        }
    };
    // These are the TLS settings for a FakeServer: the certificate and key issued by the suite's
    // scripted CA.
    static mail_imap_test::FakeServer::Options scripted_tls() {
        mail_imap_test::FakeServer::Options o;
        o.cert_file = scripted_ca_->cert_file;
        o.key_file = scripted_ca_->key_file;
        return o;
    }

    void make_inbox(mail::ConnectionOpener opener = {}, std::string ca_file = {},
                    mail::InboxOptions options = {}) {
        // An empty ca_file means dovecot's CA; plant_scripted passes the scripted one.
        options.imap.stream.tls.ca_file =
            ca_file.empty() ? dovecot_->ca_file().string() : std::move(ca_file);
        // The observer captures copies of the shared pointers rather than the fixture. Lines
        // recorded by inbox threads therefore stay valid for as long as the inbox holds the
        // observer.
        auto lines = commands;
        auto guard = commands_mutex;
        options.imap.observer = [lines, guard](std::string_view line) {
            // Lines can arrive from background work, such as the logout after a sweep that
            // eventually() waits on, while sent() reads the list.
            std::lock_guard lock(*guard);
            lines->emplace_back(line);
        };
        auto offset = clock_offset;
        // The inbox's clock is real steady time plus clock_offset seconds. Storing 60 moves it a
        // minute ahead at once, so idle and cache limits are reached without waiting.
        options.clock = [offset] { return mail::SteadyClock::now() + offset->load() * 1s; };
        options.runtime = &test_runtime();
        inbox =
            mail::inbox_state_new(world->store, world->api, std::move(opener), std::move(options));
    }

    // This counts recorded lines that contain the text anywhere, so sent("LOGIN") matches every
    // LOGIN line and sent("BODY.PEEK[]") every body fetch. EXAMINE lines contain no SELECT.
    std::size_t sent(std::string_view verb) {
        std::lock_guard lock(*commands_mutex);
        return static_cast<std::size_t>(std::count_if(
            commands->begin(), commands->end(),
            [&](const std::string& line) { return line.find(verb) != std::string::npos; }));
    }

    core::Result<Json> list(std::optional<std::uint32_t> before,
                            std::optional<std::uint32_t> limit = std::nullopt,
                            std::string id = {}) {
        // An empty id means the mailbox SetUp planted.
        return run(mail::mail_inbox_list(inbox, id.empty() ? mailbox_id : id, before, limit));
    }
    core::Result<Json> read(std::uint32_t uid, std::string id = {}) {
        return run(mail::mail_inbox_read(inbox, id.empty() ? mailbox_id : id, uid));
    }
    static std::vector<std::uint32_t> uids_of(const Json& page) {
        std::vector<std::uint32_t> out;
        for (const auto& m : page["messages"]) out.push_back(m["uid"].get<std::uint32_t>());
        return out;
    }
    // Both ends are included and the list runs newest first: descending(120, 71) gives 50 UIDs.
    // The u > 0 test stops the unsigned counter at 1 rather than letting it wrap when `to` is 0.
    static std::vector<std::uint32_t> descending(std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t u = from; u >= to && u > 0; --u) out.push_back(u);
        return out;
    }

    // These suite-wide objects are inline statics, created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static inline Dovecot* dovecot_ = nullptr;
    static inline std::string* shared_user_ = nullptr;
    static inline test_support::TempDir* scratch_ = nullptr;
    static inline test_support::TestCa* scripted_ca_ = nullptr;

    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<MailWorld> world;
    std::shared_ptr<mail::InboxState> inbox;
    std::string mailbox_id;
    // This holds every command line the inbox sent, shared with the observer lambda; sent() counts
    // over it.
    std::shared_ptr<std::vector<std::string>> commands =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> commands_mutex = std::make_shared<std::mutex>();
    // These are the seconds added to the inbox's clock. The value is atomic because other threads
    // may read the clock while a test stores into it.
    std::shared_ptr<std::atomic<long>> clock_offset = std::make_shared<std::atomic<long>>(0);
};

// There are 120 messages in pages of 50, so the first page runs from 120 to 71. `before` is
// exclusive: list(71) gives 70 to 21, and list(21) gives the last 20 with hasMore false.
TEST_F(InboxWorld, PagesWalkTheInboxNewestFirstAndRepeatsComeFromTheCache) {
    auto first = list(std::nullopt);
    ASSERT_TRUE(first) << first.error().code;
    EXPECT_EQ(uids_of(*first), descending(120, 71));
    EXPECT_EQ((*first)["hasMore"], true);
    EXPECT_EQ((*first)["total"], 120);
    const Json& newest = (*first)["messages"][0];
    EXPECT_EQ(newest["subject"], "Message 120");
    EXPECT_EQ(newest["from"]["address"], "sender22@example2.test");
    EXPECT_EQ(newest["to"]["address"], *shared_user_);
    EXPECT_EQ(newest["seen"], false);
    EXPECT_EQ(newest["hasAttachments"], false);
    EXPECT_TRUE(newest["date"].is_string());
    EXPECT_GT(newest["size"].get<std::uint32_t>(), 0u);

    auto second = list(71);
    ASSERT_TRUE(second);
    EXPECT_EQ(uids_of(*second), descending(70, 21));
    EXPECT_EQ((*second)["hasMore"], true);
    auto third = list(21);
    ASSERT_TRUE(third);
    EXPECT_EQ(uids_of(*third), descending(20, 1));
    EXPECT_EQ((*third)["hasMore"], false);
    const std::size_t fetches = sent("UID FETCH");
    // Nothing is older than UID 1, so this is an empty page with hasMore false.
    auto none = list(1);
    ASSERT_TRUE(none);
    EXPECT_TRUE((*none)["messages"].empty());
    EXPECT_EQ((*none)["hasMore"], false);
    EXPECT_EQ(sent("UID FETCH"), fetches);  // an empty page fetches nothing
    EXPECT_EQ(sent("UID SEARCH"), 1u);      // the UID list is reused while the mailbox is the same
    EXPECT_EQ(sent("LOGIN"), 1u);           // one session for every page

    const std::size_t examines = sent("EXAMINE");
    auto again = list(std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(sent("EXAMINE"), examines);  // from the cache, no server contact
    // A limit of 0 still yields one message (120 alone), and a limit of 500 is capped at the page
    // size of 50.
    auto one = list(std::nullopt, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(uids_of(*one), descending(120, 120));
    auto capped = list(std::nullopt, 500);
    ASSERT_TRUE(capped);
    EXPECT_EQ(uids_of(*capped).size(), 50u);

    // A page older than a minute is asked for again.
    clock_offset->store(60);
    // The baseline was taken before the cached repeat, so the +2 covers the limit-0 and limit-500
    // requests as well as this refreshed page.
    ASSERT_TRUE(list(std::nullopt));
    EXPECT_EQ(sent("EXAMINE"), examines + 2);

    // Reading never flags anything, not even \Seen.
    ASSERT_TRUE(read(120));
    ASSERT_TRUE(read(5));
    // Every message of the shared user is checked for \Seen after the two reads.
    for (const auto& flags : dovecot_->flags(*shared_user_)) {
        EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;
    }
    // No line contains SELECT: the mailbox is opened only with EXAMINE, the read-only form.
    EXPECT_EQ(sent("SELECT"), 0u);
}

TEST_F(InboxWorld, ARenderedMessageIsServedOnTheMailViewSchemeUntilTheInboxCloses) {
    const std::string address = "view-" + std::to_string(::getpid()) + "@example.test";
    dovecot_->add_user(address, "app-pass-1");
    const auto now = std::chrono::system_clock::now();
    std::string html =
        "From: News <news@shop.test>\r\nTo: " + address +
        "\r\nSubject: Sale\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Big <b>sale</b> today</p>"
        "<img src=\"http://127.0.0.1:9/pixel.gif\" width=1 height=1>\r\n";
    dovecot_->add_message(address, html, now);
    const std::string id = unique_id("view");
    plant_mailbox(id, kPlainId, address);

    auto message = read(1, id);
    ASSERT_TRUE(message) << message.error().code;
    const std::string frame = (*message)["frameUrl"].get<std::string>();
    ASSERT_TRUE(frame.starts_with("lmmail://localhost/")) << frame;
    const std::string page = frame.substr(std::string("lmmail://localhost/").size());
    ASSERT_EQ(page.size(), 32u);

    auto answer = mail::mail_view_response(*inbox, {"GET", frame});
    EXPECT_EQ(answer.status, 200);
    // Five response headers are expected, with the content type in the last place.
    ASSERT_EQ(answer.headers.size(), 5u);
    EXPECT_EQ(answer.headers[4].first, "content-type");
    EXPECT_EQ(answer.headers[4].second, "text/html; charset=utf-8");
    ASSERT_NE(answer.body, nullptr);
    EXPECT_NE(answer.body->find("sale"), std::string::npos);
    EXPECT_EQ(answer.body->find("127.0.0.1:9"), std::string::npos);

    // This is the page id in upper case. Ids are matched as written, so the row expects 404.
    std::string upper = page;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Row {
        const char* name;
        const char* method;
        std::string uri;
        int status;
    };
    // Per the rows, the page id after the host matters as written, case and trailing slash
    // included. An extra leading slash, a query and the host name are ignored, and HEAD gets 405.
    const Row rows[] = {
        {"upper case", "GET", "lmmail://localhost/" + upper, 404},
        {"two leading slashes", "GET", "lmmail://localhost//" + page, 200},
        {"trailing slash", "GET", frame + "/", 404},
        {"query ignored", "GET", frame + "?x=1", 200},
        {"another host", "GET", "lmmail://elsewhere/" + page, 200},
        {"a page id never issued, another page cached", "GET",
         "lmmail://localhost/" + std::string(page[0] == '0' ? "1" : "0") + page.substr(1), 404},
        {"HEAD", "HEAD", frame, 405},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mail::mail_view_response(*inbox, {row.method, row.uri}).status, row.status);
    }

    // Reading again reuses the rendering: the frame URL is the same and the body was fetched once.
    auto again = read(1, id);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["frameUrl"], frame);
    EXPECT_EQ(sent("BODY.PEEK[]"), 1u);

    // The frame's loads keep the message: fourteen minutes apart, past 900 s from the reading.
    clock_offset->store(14 * 60);
    // Worked example: the reading was at offset 0 and the loads come at 840 s and 1680 s. The
    // second load is past 900 s from the reading but within 900 s of the first load, and it is
    // still answered.
    EXPECT_EQ(mail::mail_view_response(*inbox, {"GET", frame}).status, 200);
    clock_offset->store(28 * 60);
    EXPECT_EQ(mail::mail_view_response(*inbox, {"GET", frame}).status, 200);

    // Closing forgets the rendered pages. The old frame URL then gets 404, and a new reading
    // issues a different URL.
    mail::mail_inbox_close(*inbox);
    EXPECT_EQ(mail::mail_view_response(*inbox, {"GET", frame}).status, 404);
    auto reopened = read(1, id);
    ASSERT_TRUE(reopened);
    EXPECT_NE((*reopened)["frameUrl"], frame);

    struct Bad {
        const char* name;
        std::string mailbox;
        std::uint32_t uid;
        const char* code;
    };
    // UID 0 and a UID beyond the inbox both read as a gone message; an unplanted mailbox id gives
    // NOT_FOUND.
    const Bad bad[] = {
        {"uid 0", id, 0, "MAIL_MESSAGE_GONE"},
        {"uid not in the inbox", id, 4000000000u, "MAIL_MESSAGE_GONE"},
        {"unknown mailbox", "no-such-mailbox", 1, "NOT_FOUND"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        auto failed = read(row.uid, row.mailbox);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, row.code);
    }
    // After the readings of this test, the view user's message is still unflagged.
    for (const auto& flags : dovecot_->flags(address)) {
        EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;
    }
}

TEST_F(InboxWorld, AKickedSessionIsReplacedAndAnIdleOneIsLoggedOutByTheSweep) {
    // The test starts with one kept session, opened for this first page.
    ASSERT_TRUE(list(std::nullopt, 5));
    EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 1u);
    // doveadm kick disconnects the user's sessions on the server, so the kept session is dead when
    // the next page needs it.
    dovecot_->doveadm({"kick", *shared_user_});
    auto after = list(std::nullopt, 6);  // not cached: needs the server
    ASSERT_TRUE(after) << after.error().code;
    EXPECT_EQ(uids_of(*after).size(), 6u);
    // A second LOGIN shows the dead session was replaced, and still only one session is kept.
    EXPECT_EQ(sent("LOGIN"), 2u);
    EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 1u);

    // Worked example: the session was last used at offset 0. At 89 s the sweep keeps it, and at 90
    // s the sweep logs it out.
    clock_offset->store(89);
    mail::inbox_sweep(*inbox);
    EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 1u);
    clock_offset->store(90);
    mail::inbox_sweep(*inbox);
    EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 0u);
    // The logout is sent in the background, so the count is polled. It is 1 because the kicked
    // session sent no LOGOUT.
    EXPECT_TRUE(eventually([&] { return sent("LOGOUT") == 1; }));
}

TEST_F(InboxWorld, AnotherAccountDropsEveryPageMessageAndSession) {
    ASSERT_TRUE(list(std::nullopt, 3));
    ASSERT_TRUE(read(3));
    // After one page and one read, the inbox holds one page, one rendered message and one session,
    // all for kPlainId.
    auto held = mail::inbox_counts(*inbox);
    EXPECT_EQ(held.pages, 1u);
    EXPECT_EQ(held.messages, 1u);
    EXPECT_EQ(held.sessions, 1u);
    EXPECT_EQ(held.account, std::string(kPlainId));

    // A mailbox of another account clears the inbox before it is used.
    run(world->store->set_account(std::string("account-b")));
    const std::string other = unique_id("other");
    // This is the same dovecot user planted under account-b, so only the owning account differs.
    plant_mailbox(other, "account-b", *shared_user_);
    ASSERT_TRUE(list(std::nullopt, 4, other));
    auto switched = mail::inbox_counts(*inbox);
    EXPECT_EQ(switched.pages, 1u);  // only the new account's page
    // The message read for kPlainId was dropped with the switch.
    EXPECT_EQ(switched.messages, 0u);
    EXPECT_EQ(switched.account, std::string("account-b"));
    // The generation grows when the inbox is cleared for a new account.
    EXPECT_GT(switched.generation, held.generation);

    // With no account current the sweep forgets everything.
    run(world->store->set_account(std::nullopt));
    mail::inbox_sweep(*inbox);
    auto cleared = mail::inbox_counts(*inbox);
    EXPECT_EQ(cleared.pages, 0u);
    EXPECT_EQ(cleared.sessions, 0u);
    EXPECT_EQ(cleared.uid_lists, 0u);
    EXPECT_EQ(cleared.account, std::nullopt);
    // Two LOGOUTs are expected once the sessions opened for the two accounts have ended. They are
    // sent in the background, so the count is polled.
    EXPECT_TRUE(eventually([&] { return sent("LOGOUT") == 2; }));
}

TEST_F(InboxWorld, AReadThatOutlivesACloseAnswersButKeepsNothing) {
    // The sign-in waits until the test has closed the inbox.
    auto entered = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    // The opener replaces the sign-in: it reports that the read reached it, waits for the test's
    // release, and only then connects.
    make_inbox([entered, released](const LocalMailbox& m, const mail::ImapCredential& credential,
                                   const mail::ImapOptions& options, const mail::Cancel& cancel) {
        // This tells the test that the read is inside the sign-in, so the close below happens
        // mid-read.
        entered->set_value();
        released.wait();
        return mail::imap_connect_and_login(m.host, m.port, m.address, credential, options, cancel);
    });
    // The read runs asynchronously, and finish waits for its answer.
    auto reading = test_support::start(mail::mail_inbox_read(inbox, mailbox_id, 7));
    entered->get_future().wait();
    // The inbox is closed while the read is still signing in; the release that follows lets the
    // read go on.
    mail::mail_inbox_close(*inbox);
    release->set_value();
    auto message = test_support::finish(reading);
    ASSERT_TRUE(message) << message.error().code;
    EXPECT_EQ((*message)["subject"], "Message 7");
    auto counts = mail::inbox_counts(*inbox);
    // The read answered with the message but stored neither the message nor its session in the
    // closed inbox.
    EXPECT_EQ(counts.messages, 0u);
    EXPECT_EQ(counts.sessions, 0u);  // logged out instead of kept
    EXPECT_TRUE(eventually([&] { return sent("LOGOUT") == 1; }));
    EXPECT_EQ(sent("SELECT"), 0u);
}

TEST_F(InboxWorld, ARenderingPastItsTimeOutIsTheProgramsFailureNotTheServers) {
    // The sender classification, the rendering's last step, holds the rendering until the test
    // has its answer.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    mail::InboxOptions options;
    options.render_timeout = 2s;
    // Classification blocks until released, and the release comes only after read returns. The
    // read must therefore end on its own 2 s time-out.
    options.classify = [released](std::string_view, std::string_view, bool,
                                  const mail::BrokerDomains&) {
        released.wait();
        return std::optional<mail::SenderClassification>();
    };
    make_inbox({}, {}, std::move(options));
    auto message = read(7);
    release->set_value();
    ASSERT_FALSE(message);
    // The server answered, so the failure is the rendering's: INTERNAL and not retryable.
    EXPECT_EQ(message.error().code, "INTERNAL");
    EXPECT_FALSE(message.error().retryable);
    auto counts = mail::inbox_counts(*inbox);
    EXPECT_EQ(counts.messages, 0u);
    EXPECT_EQ(counts.sessions, 1u);  // the fetch went well: its session stays
}

TEST_F(InboxWorld, ARenderingGivenUpOnHasEndedWhenTheReadAnswers) {
    // One start tag of 4 MiB of attributes, each of its own name: rendering it takes far longer
    // than its time-out here, so the stop finds it at work (most likely inside that tag).
    const std::string address = "one-tag-" + std::to_string(::getpid()) + "@example.test";
    dovecot_->add_user(address, "app-pass-1");
    std::string tag = "<p";
    // Attributes a0=1, a1=1 and so on are added until the tag reaches 4 MiB (4 << 20 = 4,194,304
    // bytes).
    for (int i = 0; tag.size() < (4u << 20); ++i) tag += " a" + std::to_string(i) + "=1";
    dovecot_->add_message(address,
                          "From: a@shop.test\r\nTo: " + address +
                              "\r\nSubject: Tag\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: text/html; charset=utf-8\r\n\r\n" +
                              tag + ">x</p>\r\n",
                          std::chrono::system_clock::now());
    const std::string id = unique_id("one-tag");
    plant_mailbox(id, kPlainId, address);
    mail::InboxOptions options;
    // 20 ms is far shorter than rendering that tag takes.
    options.render_timeout = 20ms;
    make_inbox({}, {}, std::move(options));
    // The read runs twice: the second finds nothing kept from the first and gives up the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "first read" : "read again");
        auto message = read(1, id);
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error().code, "INTERNAL");
        // The job's own record of its end, taken as it ends: nothing of it runs any more.
        auto counts = mail::inbox_counts(*inbox);
        EXPECT_EQ(counts.renderings, 0u);
        EXPECT_EQ(counts.messages, 0u);
    }
}

TEST_F(InboxWorld, AMessageIsNeverRenderedTwiceAtOnce) {
    // The sender classification, the rendering's last step, holds the first rendering (it does
    // not look at the stop) until the test lets it go.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    // This counts how many renderings reached classification, their last step.
    auto classified = std::make_shared<std::atomic<int>>(0);
    mail::InboxOptions options;
    options.render_timeout = 300ms;
    options.classify = [released, classified](std::string_view, std::string_view, bool,
                                              const mail::BrokerDomains&) {
        ++*classified;
        released.wait();
        return std::optional<mail::SenderClassification>();
    };
    make_inbox({}, {}, std::move(options));
    // The read times out after 300 ms while the first rendering stays held in classify.
    auto first = read(7);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "INTERNAL");
    EXPECT_EQ(mail::inbox_counts(*inbox).renderings, 1u);  // held, unable to stop
    // Opening the message again waits for that rendering instead of starting another.
    auto again = read(7);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "INTERNAL");
    // There is still one classification: the second read waited on the held rendering rather than
    // starting its own.
    EXPECT_EQ(classified->load(), 1);
    release->set_value();
    // Once released, the held rendering finishes on its own thread, so its end is polled.
    EXPECT_TRUE(eventually([&] { return mail::inbox_counts(*inbox).renderings == 0; }));
    EXPECT_EQ(mail::inbox_counts(*inbox).messages, 0u);  // given up on: nothing stored
    // A new read renders afresh and succeeds; this is the second classification.
    auto third = read(7);
    ASSERT_TRUE(third) << third.error().code;
    EXPECT_EQ((*third)["subject"], "Message 7");
    EXPECT_EQ(classified->load(), 2);
    EXPECT_EQ(mail::inbox_counts(*inbox).renderings, 0u);
}

TEST_F(InboxWorld, AMessageOver25MiBIsRefusedBeforeItsBodyIsFetchedAndTheSessionStays) {
    const std::string address = "large-" + std::to_string(::getpid()) + "@example.test";
    dovecot_->add_user(address, "app-pass-1");
    std::string big = test_support::message_text("big@shop.test", "Big",
                                                 std::chrono::system_clock::now(), address);
    // 30 MiB of body puts the message past the 25 MiB ceiling. The reported size decides the
    // refusal, so no BODY.PEEK[] is sent.
    big.append(30 * 1024 * 1024, 'x');
    dovecot_->add_message(address, big, std::chrono::system_clock::now());
    const std::string id = unique_id("large");
    plant_mailbox(id, kPlainId, address);
    auto read_big = read(1, id);
    ASSERT_FALSE(read_big);
    EXPECT_EQ(read_big.error().code, "MAIL_MESSAGE_TOO_LARGE");
    EXPECT_EQ(sent("BODY.PEEK[]"), 0u);
    // A refusal by size keeps the session for later reads.
    EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 1u);
    EXPECT_EQ(mail::inbox_counts(*inbox).messages, 0u);
}

TEST_F(InboxWorld, EachReadOnAKeptSessionHasAFetchBudgetOfItsOwn) {
    // Two 16 MiB messages on one session: together they pass what a single body fetch may read,
    // each alone does not, so the second opens only when its fetch is counted from its own start.
    const std::string address = "budget-" + std::to_string(::getpid()) + "@example.test";
    dovecot_->add_user(address, "app-pass-1");
    const auto now = std::chrono::system_clock::now();
    for (const char* subject : {"First", "Second"}) {
        std::string text = test_support::message_text("big@shop.test", subject, now, address);
        // Lines of 80 bytes (78 x's plus CRLF) are added until each message passes 16 MiB
        // (16,777,216 bytes), so the two together pass 32 MiB.
        std::string line(78, 'x');
        line += "\r\n";
        while (text.size() < 16 * 1024 * 1024) text += line;
        dovecot_->add_message(address, text, now);
    }
    const std::string id = unique_id("budget");
    plant_mailbox(id, kPlainId, address);
    for (std::uint32_t uid : {1u, 2u}) {
        SCOPED_TRACE(uid);
        auto message = read(uid, id);
        ASSERT_TRUE(message) << message.error().code;
        // Each is its own message, read on the same session after the other.
        EXPECT_EQ((*message)["subject"], uid == 1 ? "First" : "Second");
        EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 1u);
    }
    // A single LOGIN means both reads used the one session.
    EXPECT_EQ(sent("LOGIN"), 1u);
}

TEST_F(InboxWorld, ListItemsTellAttachmentsAndKeepMessagesWithHugeHeaders) {
    const std::string address = "shapes-" + std::to_string(::getpid()) + "@example.test";
    dovecot_->add_user(address, "app-pass-1");
    const auto now = std::chrono::system_clock::now();
    // 1: mixed with a PDF; 2: a recipient list of 1.3 MB after From and Subject; 3: plain text;
    // 4: a single PDF part.
    dovecot_->add_message(
        address,
        "From: Ann <ann@shop.test>\r\nTo: " + address +
            "\r\nSubject: Invoice\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed;\r\n boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: "
            "text/plain\r\n\r\nSee attached.\r\n--b1\r\nContent-Type: application/pdf; "
            "name=a.pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\n%PDF-1.4\r\n"
            "--b1--\r\n",
        now);
    std::string to = "To: ";
    for (int i = 0; to.size() < 1'300'000; ++i) {
        to += "person" + std::to_string(i) + "@lists.example.test,\r\n ";
    }
    dovecot_->add_message(address,
                          "From: Big List <big@lists.test>\r\nSubject: Everyone\r\n" + to +
                              address +
                              "\r\nDate: Mon, 14 Dec 2026 11:00:00 +0000\r\n\r\nHi all\r\n",
                          now);
    dovecot_->add_message(address,
                          test_support::message_text("p@plain.test", "Plain", now, address), now);
    dovecot_->add_message(address,
                          "From: scan@office.test\r\nSubject: Scan\r\nContent-Type: "
                          "application/pdf\r\n\r\n%PDF-1.4\r\n",
                          now);
    const std::string id = unique_id("shapes");
    plant_mailbox(id, kPlainId, address);
    auto page = list(std::nullopt, std::nullopt, id);
    ASSERT_TRUE(page) << page.error().code;
    const Json& items = (*page)["messages"];
    // All four messages are listed, including the one with the huge header.
    ASSERT_EQ(items.size(), 4u);
    struct Row {
        const char* name;
        std::size_t index;  // newest first
        const char* subject;
        const char* from;
        bool attachments;
    };
    // Index 0 is the newest message, message 4; message 1 is at index 3.
    const Row rows[] = {
        {"multipart/mixed", 3, "Invoice", "ann@shop.test", true},
        {"1.3 MB To header", 2, "Everyone", "big@lists.test", false},
        {"plain text", 1, "Plain", "p@plain.test", false},
        {"a PDF alone", 0, "Scan", "scan@office.test", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json& item = items[row.index];
        EXPECT_EQ(item["subject"], row.subject);
        EXPECT_EQ(item["from"]["address"], row.from);
        EXPECT_EQ(item["hasAttachments"], row.attachments);
    }
    EXPECT_TRUE(items[2]["to"].is_null());  // the field that did not fit is left out, not cut
}

TEST_F(InboxWorld, MessagesOfTwelveThousandDashLinesAreReadWhole) {
    // Quoted separators, a diff, a signature block: lines starting with "--" that are no
    // boundary of the message, in plain text and in the text part of a multipart message.
    const std::string address = "dashes-" + std::to_string(::getpid()) + "@example.test";
    dovecot_->add_user(address, "app-pass-1");
    const auto now = std::chrono::system_clock::now();
    std::string dashes;
    for (int i = 0; i < 12'000; ++i) dashes += "--- line " + std::to_string(i) + "\r\n";
    dashes += "the end\r\n";
    const std::string head = "From: Dev <dev@code.test>\r\nTo: " + address +
                             "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
    dovecot_->add_message(
        address, head + "Subject: Plain\r\nContent-Type: text/plain\r\n\r\n" + dashes, now);
    // With boundary b the delimiter lines are "--b" and "--b--". No "--- line" line matches them,
    // though each starts with two dashes.
    dovecot_->add_message(address,
                          head +
                              "Subject: Mixed\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
                              "\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
                              dashes +
                              "--b\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--b--\r\n",
                          now);
    const std::string id = unique_id("dashes");
    plant_mailbox(id, kPlainId, address);
    for (std::uint32_t uid : {1u, 2u}) {
        SCOPED_TRACE(uid == 1 ? "plain text" : "multipart/mixed");
        auto message = read(uid, id);
        ASSERT_TRUE(message) << message.error().code;
        // The last numbered line and the closing text are both present and textTruncated is false,
        // so the text was read to its end.
        const std::string text = (*message)["text"].get<std::string>();
        EXPECT_NE(text.find("--- line 11999"), std::string::npos);
        EXPECT_NE(text.find("the end"), std::string::npos);
        EXPECT_FALSE((*message)["textTruncated"].get<bool>());
    }
}

TEST_F(InboxWorld, AnInboxWhoseSearchAnswerPassesAMebibyteIsListed) {
    // 200 000 messages: the UID list is read piece by piece from a 1.4 MB answer.
    auto fetched = std::make_shared<std::atomic<int>>(0);
    // The script answers each command by its prefix, on the one connection the inbox opens.
    mail_imap_test::FakeServer server(scripted_tls(), [fetched](mail_imap_test::FakeConnection& c) {
        c.send("* OK ready\r\n");
        std::string command;
        while (true) {
            const std::string tag = c.next_command(&command);
            // An empty tag means the client closed the connection.
            if (tag.empty()) return;
            if (command.starts_with("LOGIN")) {
                c.send(tag + " OK signed in\r\n");
            } else if (command.starts_with("EXAMINE")) {
                // There are 200,000 messages, with UIDs from 100001 up to UIDNEXT minus one, which
                // is 300000.
                c.send(
                    "* 200000 EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n* OK [UIDNEXT 300001] ok\r\n" +
                    tag + " OK done\r\n");
            } else if (command.starts_with("UID SEARCH")) {
                std::string answer = "* SEARCH";
                // Worked example: 200,000 six-digit UIDs, each with its leading space, make
                // 1,400,000 bytes on one SEARCH line.
                for (int uid = 100001; uid <= 300000; ++uid) answer += " " + std::to_string(uid);
                c.send(answer + "\r\n" + tag + " OK done\r\n");
            } else if (command.starts_with("UID FETCH")) {
                std::string out;
                // 10 is the length of "UID FETCH ". The UID set is read from there as
                // comma-separated numbers up to the next space.
                std::size_t pos = 10;
                while (pos < command.size() && command[pos] != ' ') {
                    const std::size_t end = command.find_first_of(", ", pos);
                    const std::string uid = command.substr(pos, end - pos);
                    const std::string header = "From: u" + uid + "@example.test\r\nSubject: n" +
                                               uid +
                                               "\r\nContent-Type: multipart/mixed; "
                                               "boundary=x\r\n\r\n";
                    // There is one FETCH response per UID, with the header fields as a counted
                    // literal. The multipart/mixed content type is what makes hasAttachments true.
                    out += "* 1 FETCH (UID " + uid +
                           " FLAGS () RFC822.SIZE 100 BODY[HEADER.FIELDS (FROM TO SUBJECT DATE "
                           "LIST-UNSUBSCRIBE CONTENT-TYPE)] {" +
                           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
                    pos = command[end] == ',' ? end + 1 : end;
                    // This counts UIDs answered; two pages of 50 make the expected 100.
                    ++*fetched;
                }
                c.send(out + tag + " OK done\r\n");
            } else if (command == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            }
        }
    });
    const std::string id = plant_scripted(server);
    // It is declared after the server, so the inbox closes before the server waits on its
    // connections.
    const ClosesInbox closes{this};
    auto page = list(std::nullopt, std::nullopt, id);
    ASSERT_TRUE(page) << page.error().code;
    EXPECT_EQ((*page)["total"], 200000);
    EXPECT_EQ((*page)["hasMore"], true);
    EXPECT_EQ(uids_of(*page), descending(300000, 299951));
    EXPECT_EQ((*page)["messages"][0]["subject"], "n300000");
    EXPECT_EQ((*page)["messages"][0]["hasAttachments"], true);
    // The 50 UIDs before 100051 run down to the mailbox's lowest UID, 100001, so hasMore is false.
    auto older = list(100051, std::nullopt, id);
    ASSERT_TRUE(older);
    EXPECT_EQ(uids_of(*older), descending(100050, 100001));
    EXPECT_EQ((*older)["hasMore"], false);
    // One SEARCH means both pages came from the UID list read once.
    EXPECT_EQ(sent("UID SEARCH"), 1u);
    EXPECT_EQ(fetched->load(), 100);
}

TEST_F(InboxWorld, AServerThatHoldsAReadPastItsTimeOutGetsNoSecondAttempt) {
    // Message 7 is answered; message 8's body never is. The read of 8 runs on the session the
    // read of 7 left idle and reaches the read's time-out there: no fresh session follows it, so
    // the read ends at its time-out rather than twice that.
    auto connections = std::make_shared<std::atomic<int>>(0);
    mail_imap_test::FakeServer server(
        scripted_tls(), [connections](mail_imap_test::FakeConnection& c) {
            // This counts accepted connections; a second one would mean a fresh session was tried.
            ++*connections;
            c.send("* OK ready\r\n");
            std::string command;
            while (true) {
                const std::string tag = c.next_command(&command);
                if (tag.empty()) return;
                if (command.starts_with("LOGIN")) {
                    c.send(tag + " OK signed in\r\n");
                } else if (command.starts_with("EXAMINE")) {
                    c.send("* 2 EXISTS\r\n" + tag + " OK done\r\n");
                } else if (command.starts_with("UID FETCH 8 ")) {
                    c.wait_closed();  // holds the read until the program gives up on it
                    return;
                } else if (command.find("RFC822.SIZE") != std::string::npos) {
                    // Message 7 reports 60 bytes, well under any ceiling.
                    c.send("* 1 FETCH (UID 7 RFC822.SIZE 60)\r\n" + tag + " OK done\r\n");
                } else if (command.find("BODY.PEEK[]") != std::string::npos) {
                    const std::string body = "Subject: seven\r\n\r\nhello\r\n";
                    c.send("* 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" +
                           body + ")\r\n" + tag + " OK done\r\n");
                } else if (command == "LOGOUT") {
                    c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                    return;
                }
            }
        });
    const std::string id = unique_id("scripted");
    plant_mailbox(id, kPlainId, "scripted@example.test", server.port());
    mail::InboxOptions options;
    options.read_timeout = 6s;  // room for the sign-in on a busy machine
    make_inbox({}, scripted_ca_->ca_file.string(), std::move(options));
    const ClosesInbox closes{this};

    auto seven = read(7, id);
    ASSERT_TRUE(seven) << seven.error().code;
    // The read of 7 leaves its session idle and kept, and the read of 8 then uses it.
    ASSERT_EQ(mail::inbox_counts(*inbox).sessions, 1u);
    auto held = read(8, id);
    ASSERT_FALSE(held);
    // The held read ends as an unreachable server, retryable, after one time-out on one
    // connection.
    EXPECT_EQ(held.error().code, "MAIL_SERVER_UNREACHABLE");
    EXPECT_TRUE(held.error().retryable);
    EXPECT_EQ(connections->load(), 1);
}

TEST_F(InboxWorld, ABodyPastTheCeilingIsRefusedAndItsClosedSessionNotKept) {
    // The size the server reports is small; the body it then announces is 30 MB.
    mail_imap_test::FakeServer server(scripted_tls(), [](mail_imap_test::FakeConnection& c) {
        c.send("* OK ready\r\n");
        std::string command;
        while (true) {
            const std::string tag = c.next_command(&command);
            if (tag.empty()) return;
            if (command.starts_with("LOGIN")) {
                c.send(tag + " OK signed in\r\n");
            } else if (command.starts_with("EXAMINE")) {
                c.send("* 1 EXISTS\r\n" + tag + " OK done\r\n");
            } else if (command.find("RFC822.SIZE") != std::string::npos) {
                // A reported size of 2000 passes the size check made before the body is asked for.
                c.send("* 1 FETCH (UID 7 RFC822.SIZE 2000)\r\n" + tag + " OK done\r\n");
            } else if (command.find("BODY.PEEK[]") != std::string::npos) {
                // The literal announces 30,000,000 bytes, but no bytes follow; the server waits
                // for the client to close.
                c.send("* 1 FETCH (UID 7 BODY[] {30000000}\r\n");
                c.wait_closed();
                return;
            }
        }
    });
    const std::string id = plant_scripted(server);
    const ClosesInbox closes{this};
    auto refused = read(7, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "MAIL_MESSAGE_TOO_LARGE");
    // The refused session is closed and not kept.
    EXPECT_EQ(mail::inbox_counts(*inbox).sessions, 0u);
}

TEST_F(InboxWorld, TheFirstBodyAServerSendsForTheMessageIsTheOneRead) {
    // The server answers the fetch of message 7 with a body for a message it was not asked for,
    // then with two bodies for message 7: the first of those two is the message.
    mail_imap_test::FakeServer server(scripted_tls(), [](mail_imap_test::FakeConnection& c) {
        // This builds one FETCH response whose body literal carries the given UID and Subject.
        const auto fetched = [](int uid, const std::string& subject) {
            const std::string body = "Subject: " + subject + "\r\n\r\nhello\r\n";
            return "* 1 FETCH (UID " + std::to_string(uid) + " BODY[] {" +
                   std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
        };
        c.send("* OK ready\r\n");
        std::string command;
        while (true) {
            const std::string tag = c.next_command(&command);
            if (tag.empty()) return;
            if (command.starts_with("LOGIN")) {
                c.send(tag + " OK signed in\r\n");
            } else if (command.starts_with("EXAMINE")) {
                c.send("* 1 EXISTS\r\n" + tag + " OK done\r\n");
            } else if (command.find("RFC822.SIZE") != std::string::npos) {
                c.send("* 1 FETCH (UID 7 RFC822.SIZE 40)\r\n" + tag + " OK done\r\n");
            } else if (command.find("BODY.PEEK[]") != std::string::npos) {
                // One answer carries a body for UID 8 and then two for UID 7; the read takes the
                // first UID 7 body.
                c.send(fetched(8, "other") + fetched(7, "first") + fetched(7, "second") + tag +
                       " OK done\r\n");
            } else if (command == "LOGOUT") {
                c.send("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            }
        }
    });
    const std::string id = plant_scripted(server);
    const ClosesInbox closes{this};
    auto message = read(7, id);
    ASSERT_TRUE(message) << message.error().code;
    EXPECT_EQ((*message)["subject"], "first");
}

}  // namespace
}  // namespace lumarth::mail_test
