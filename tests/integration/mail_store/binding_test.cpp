// The mailbox list bound to the service account: forgetting other accounts' mailboxes, adopting
// the ones the service lists, and the races between bindings. Real keyring, real service double.

#include <gtest/gtest.h>

#include "mail_world.h"
#include "support/log_capture.h"
#include "support/service_double_fixture.h"

namespace lumarth::mail_test {
namespace {

// Each test gets a fresh service double from the base fixture, then its own temporary folder and a
// MailWorld built on that folder and pointed at the double's URL.
class MailBinding : public test_support::ServiceDoubleTest {
protected:
    void SetUp() override {
        // If the base setup fails, this stops here, so no world is built against a service that
        // never started.
        ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
        folder = std::make_unique<TempFolder>("binding");
        world = std::make_unique<MailWorld>(folder->path(), service().url());
    }
    void TearDown() override {
        // The world is built on the folder's path, so it is destroyed first and the folder is
        // removed only after nothing refers to it.
        world.reset();
        folder.reset();
    }

    // Counts the requests the double logged for one route since its log was last cleared, so tests
    // clear the log right before the step they measure.
    std::size_t sent(std::string_view route) { return service().request_log(route).size(); }

    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<MailWorld> world;
};

// Keeps the fields of every captured event whose "event" field equals the name, in capture order;
// an event with no such field reads as empty text and matches no non-empty name.
std::vector<Json> events_named(const test_support::LogCapture& capture, std::string_view name) {
    std::vector<Json> out;
    for (const auto& e : capture.events()) {
        if (e.fields.value("event", "") == name) out.push_back(e.fields);
    }
    return out;
}

// Four mailboxes cover every case: one owned by another account, one already owned by kPlainId,
// one the service lists and one that exists only locally.
TEST_F(MailBinding, AnAccountKeepsItsOwnAdoptsWhatTheServiceListsAndForgetsTheRest) {
    const std::string listed =
        register_at_service(service(), ServiceDouble::kPlainEmail,
                            "listed-" + std::to_string(::getpid()) + "@example.test");
    const std::string foreign = unique_id("foreign");
    const std::string mine = unique_id("mine");
    const std::string unlisted = unique_id("unlisted");
    world->plant(local(foreign, "account-of-someone-else"), long_secret('f'));
    world->plant(local(mine, kPlainId), "app-password-mine");
    world->plant(local(listed), "app-password-listed");
    world->plant(local(unlisted), long_secret('u'));
    world->plant_session(service());
    // Cleared so that the single connections.list request counted at the end belongs to
    // set_account alone.
    service().clear_request_log();

    run(world->store->set_account(std::string(kPlainId)));

    const auto records = world->store->mail_store_snapshot();
    // The foreign record is gone and the other three keep their planted order.
    EXPECT_EQ(ids_of(records), (std::vector<std::string>{mine, listed, unlisted}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].owner, kPlainId);      // listed by the service: adopted
    EXPECT_EQ(records[2].owner, std::nullopt);  // not listed: stays local
    // The list on disk must match the in-memory snapshot, so binding also persisted its result.
    EXPECT_EQ(world->on_disk(), records);
    // Forgetting removes the keyring entry as well as the record.
    EXPECT_FALSE(world->any_secret_entry(foreign));
    EXPECT_EQ(world->secret_of(mine), "app-password-mine");
    EXPECT_EQ(world->secret_of(listed), "app-password-listed");
    EXPECT_EQ(world->secret_of(unlisted), long_secret('u'));
    // The current account sees only what it owns: its own mailbox and the adopted one, never the
    // unowned local one.
    EXPECT_EQ(ids_of(world->store->mailboxes_for_current_account()),
              (std::vector<std::string>{mine, listed}));
    EXPECT_EQ(sent("connections.list"), 1u);

    // No account: nothing is removed, and nothing is shown.
    service().clear_request_log();
    run(world->store->set_account(std::nullopt));
    EXPECT_EQ(world->store->mail_store_snapshot(), records);
    EXPECT_EQ(world->store->current_account_id(), std::nullopt);
    EXPECT_TRUE(world->store->mailboxes_for_current_account().empty());
    EXPECT_EQ(world->secret_of(unlisted), long_secret('u'));
    // The unfiltered log is empty, so clearing the account sent no request on any route.
    EXPECT_TRUE(service().request_log().empty());
}

TEST_F(MailBinding, AdoptionWaitsForTheServiceAndTriesAgainNextTime) {
    const std::string listed =
        register_at_service(service(), ServiceDouble::kPlainEmail,
                            "later-" + std::to_string(::getpid()) + "@example.test");
    world->plant(local(listed), "pw");
    world->plant_session(service());
    // The queued fault makes the list request answer SERVICE_UNAVAILABLE; the later retry
    // succeeds, so the fault applies to that one request only.
    ASSERT_TRUE(service().queue_fault("connections.list", {{"code", "SERVICE_UNAVAILABLE"}}));

    // Created before binding so the deferred event is captured.
    test_support::LogCapture capture;
    run(world->store->set_account(std::string(kPlainId)));
    // A failed list leaves the mailbox unowned without failing the binding; a deferred event
    // records the service's code instead.
    EXPECT_EQ(world->store->mail_store_find(listed)->owner, std::nullopt);
    auto deferred = events_named(capture, "mail.adoption_deferred");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].value("code", ""), "SERVICE_UNAVAILABLE");

    // Adoption can be retried directly, without binding the account again.
    run(world->store->adopt_mailboxes(std::string(kPlainId)));
    EXPECT_EQ(world->store->mail_store_find(listed)->owner, kPlainId);
    EXPECT_EQ(world->on_disk().at(0).owner, kPlainId);
    EXPECT_TRUE(events_named(capture, "mail.adoption_failed").empty());
}

TEST_F(MailBinding, AnAdoptionOvertakenBySigningOutClaimsNothing) {
    const std::string listed =
        register_at_service(service(), ServiceDouble::kPlainEmail,
                            "race-" + std::to_string(::getpid()) + "@example.test");
    world->plant(local(listed), "pw");
    world->plant_session(service());
    service().clear_request_log();
    // Long enough for the sign-out below to land while the list is on its way.
    ASSERT_TRUE(service().queue_fault("connections.list", {{"delayMs", 3000}}));

    // start runs the binding without waiting for it; waiting until the list request has been sent
    // puts the sign-out inside the 3000 ms delay.
    auto binding = start(world->store->set_account(std::string(kPlainId)));
    ASSERT_TRUE(eventually([&] { return sent("connections.list") == 1; }));
    run(world->store->set_account(std::nullopt));
    finish(binding);

    // The service did answer with 200, so the record stays unowned because the account changed,
    // not because the request failed.
    EXPECT_EQ(service().request_log("connections.list").at(0).value("status", 0), 200);
    EXPECT_EQ(world->store->mail_store_find(listed)->owner, std::nullopt);
    EXPECT_EQ(world->on_disk().at(0).owner, std::nullopt);
}

// Account A's binding is held up at the service; meanwhile B signs in and then A again. B's run
// starts only after A's first one and must see that B is no longer current: forgetting "every
// mailbox not B's" at that point would delete A's mailboxes while A is signed in.
TEST_F(MailBinding, AQueuedRunOfAnAccountThatIsGoneForgetsNothing) {
    // A separate double is used because the fixture's own must not be stopped mid-test.
    auto own = ServiceDouble::start();  // stopped below to let the held-up request fail
    ASSERT_TRUE(own) << own.error();
    ServiceDouble& held = **own;
    TempFolder folder2("stale");
    MailWorld w(folder2.path(), held.url());
    const std::string kept = unique_id("a-kept");
    const std::string pending = unique_id("pending");
    w.plant(local(kept, kPlainId), long_secret('k'));
    w.plant(local(pending), "pw");  // something to adopt, so the first run asks the service
    w.plant_session(held);
    // The drip fault holds the first list request open until the double is stopped.
    ASSERT_TRUE(held.queue_fault("connections.list", {{"drip", true}}));

    auto first = start(w.store->set_account(std::string(kPlainId)));
    // Each wait checks observable progress before the next start, so the runs are queued strictly
    // in the order A, B, A.
    ASSERT_TRUE(eventually([&] { return held.request_log("connections.list").size() == 1; }));
    auto other = start(w.store->set_account(std::string("account-b")));
    ASSERT_TRUE(eventually([&] { return w.store->current_account_id() == "account-b"; }));
    auto again = start(w.store->set_account(std::string(kPlainId)));
    ASSERT_TRUE(eventually([&] { return w.store->current_account_id() == kPlainId; }));
    // Stopped only once A is current again, so A's held-up request fails while A is signed in and
    // B's queued run starts after that.
    held.stop();
    finish(first);
    finish(other);
    finish(again);

    // Both of A's mailboxes survive in memory and on disk: no run forgot a mailbox while its
    // account was not the current one.
    EXPECT_EQ(ids_of(w.store->mail_store_snapshot()), (std::vector<std::string>{kept, pending}));
    EXPECT_EQ(ids_of(w.on_disk()), (std::vector<std::string>{kept, pending}));
    EXPECT_EQ(w.secret_of(kept), long_secret('k'));
}

TEST_F(MailBinding, FetchingTheAccountAsksOnceAndBindsTheList) {
    const std::string foreign = unique_id("foreign");
    world->plant(local(foreign, "account-of-someone-else"), "pw");

    // Signed out: the service is not even asked.
    auto signed_out = run(world->store->fetch_current_account());
    // Without a session the fetch fails as UNAUTHENTICATED before any request is made.
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().code, "UNAUTHENTICATED");
    EXPECT_TRUE(service().request_log().empty());

    world->plant_session(service());
    struct Row {
        const char* name;
        Json fault;
        core::AppError error;
    };
    // A service error comes back as it is, keeping the retry seconds; a reply with no id, an id
    // that is not text or a body that is not an object becomes INTERNAL.
    const Row rows[] = {
        {"service error passed on unchanged",
         {{"code", "RATE_LIMITED"}, {"retryAfterSeconds", 30}},
         core::AppError{"RATE_LIMITED", true, 30, {}}},
        {"reply without an id",
         {{"status", 200}, {"body", {{"email", "x@example.test"}}}},
         core::app_error_new("INTERNAL")},
        {"id that is not text",
         {{"status", 200}, {"body", {{"id", 42}}}},
         core::app_error_new("INTERNAL")},
        {"reply that is not an object",
         {{"status", 200}, {"body", Json::array({"id"})}},
         core::app_error_new("INTERNAL")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(service().queue_fault("users.me", row.fault));
        auto fetched = run(world->store->fetch_current_account());
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error(), row.error);
        // A failed fetch binds no account and forgets no mailbox, so the foreign record is still
        // there.
        EXPECT_EQ(world->store->current_account_id(), std::nullopt);
        EXPECT_TRUE(world->store->mail_store_find(foreign));
    }

    // Cleared so the users.me count below covers only the successful fetch and the cached one.
    service().clear_request_log();
    auto fetched = run(world->store->fetch_current_account());
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, kPlainId);
    EXPECT_FALSE(world->store->mail_store_find(foreign));  // bound before it answered
    EXPECT_FALSE(world->any_secret_entry(foreign));
    // A second fetch returns the same id from the cache: only one users.me request was sent after
    // the clear.
    auto cached = run(world->store->fetch_current_account());
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, kPlainId);
    EXPECT_EQ(sent("users.me"), 1u);
}

// Ownership is judged against the current account, which the planted session makes kPlainId.
TEST_F(MailBinding, OwnedMailboxIsOnlyTheCurrentAccounts) {
    const std::string mine = unique_id("mine");
    const std::string unowned = unique_id("unowned");
    const std::string theirs = unique_id("theirs");
    world->plant(local(mine, kPlainId), "pw");
    world->plant(local(unowned), "pw");
    world->plant(local(theirs, kDemoId), "pw");
    world->plant_session(service());

    struct Row {
        const char* name;
        std::string id;
        bool found;
    };
    const Row rows[] = {
        {"owned by the current account", mine, true},
        {"owned by nobody", unowned, false},
        {"owned by another account", theirs, false},
        {"unknown", unique_id("nowhere"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = run(world->store->owned_mailbox(row.id));
        if (row.found) {
            ASSERT_TRUE(record) << record.error();
            EXPECT_EQ(record->id, row.id);
        } else {
            ASSERT_FALSE(record);
            // Unowned, owned by someone else and unknown all fail the same way, so a caller cannot
            // tell another account's mailbox from one that does not exist.
            EXPECT_EQ(record.error().code, "NOT_FOUND");
        }
    }
}

TEST_F(MailBinding, ForgettingTakesTheSecretAndTheRecord) {
    const std::string rotated = unique_id("rotated");
    const std::string gone = unique_id("gone");
    // The mailbox is planted with a secret that the verified store call below replaces.
    world->plant(local(rotated, kPlainId), "old");

    // A rotated secret of a mailbox that is still listed replaces the old one.
    ASSERT_TRUE(world->store->mail_secret_store_verified(rotated, long_secret('r')));
    EXPECT_EQ(world->secret_of(rotated), long_secret('r'));

    // One forgotten meanwhile must not leave its new secret behind.
    auto orphan = world->store->mail_secret_store_verified(gone, long_secret('g'));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().code, "NOT_FOUND");
    EXPECT_FALSE(world->any_secret_entry(gone));

    // Forgetting the last mailbox clears its secret and the record, and the list file is rewritten
    // as an empty array.
    ASSERT_TRUE(world->store->mail_forget(rotated));
    EXPECT_FALSE(world->any_secret_entry(rotated));
    EXPECT_TRUE(world->store->mail_store_snapshot().empty());
    EXPECT_EQ(slurp(world->mail_json()), "[]");
}

TEST_F(MailBinding, ForgettingAnUnknownMailboxStillWritesTheList) {
    // The list file does not exist yet; forgetting an id nobody has seen still creates it with an
    // empty array.
    ASSERT_FALSE(fs::exists(world->mail_json()));
    ASSERT_TRUE(world->store->mail_forget(unique_id("never-seen")));
    EXPECT_EQ(slurp(world->mail_json()), "[]");
}

}  // namespace
}  // namespace lumarth::mail_test
