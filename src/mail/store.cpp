/*
 * Keeps the mailbox list in memory behind list_mutex_, writes it back to the file whole after
 * every change, and binds it to one service account at a time. Readers copy records out under the
 * lock. Writers go through save_with, which applies a change and rewrites the file under that same
 * lock. Forgetting deletes the keyring secret through the API client's secret store before it
 * removes the record. set_account swaps the current account under binding_gate_. Then, one run at
 * a time under binding_runs_, it forgets foreign records and adopts listed unowned ones,
 * rechecking under the gate before each step that its account is still current.
 */
#include "mail/store.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "api/client.h"
#include "core/fs.h"
#include "core/logging.h"
#include "mail/clock.h"

namespace lumarth::mail {
namespace {

using core::AppError;
using core::Json;
using core::Result;

AppError error(std::string code) {
    return core::app_error_new(std::move(code));
}

// MailboxIds has a transparent comparator, so a string_view is looked up without building a
// string.
bool holds(const MailboxIds& ids, std::string_view id) {
    return ids.find(id) != ids.end();
}

MailboxIds string_members(const Json& list, const char* key) {
    MailboxIds out;
    if (!list.is_array()) return out;
    // Elements that are not objects, or lack a string value under `key`, are skipped; repeated
    // values collapse into one set entry.
    for (const Json& element : list) {
        if (!element.is_object()) continue;
        if (auto it = element.find(key); it != element.end() && it->is_string()) {
            out.insert(it->get<std::string>());
        }
    }
    return out;
}

// Copies the records for which `keep` is true, in list order; callers hold list_mutex_ while it
// runs.
template <typename Keep>
std::vector<LocalMailbox> copies_where(const std::vector<LocalMailbox>& list, Keep keep) {
    std::vector<LocalMailbox> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out), keep);
    return out;
}

}  // namespace

MailStore::MailStore(std::filesystem::path path, std::vector<LocalMailbox> mailboxes,
                     std::shared_ptr<api::ApiClient> api, MailStoreOptions options)
    : path_(std::move(path)),
      api_(std::move(api)),
      options_(options),
      mailboxes_(std::move(mailboxes)) {}

// ---- readers -----------------------------------------------------------------------------------

std::vector<LocalMailbox> MailStore::mail_store_snapshot() const {
    std::lock_guard lock(list_mutex_);
    // A copy, so callers read it after the lock is released without racing writers.
    return mailboxes_;
}

// The first record with this id; later duplicates are not seen.
std::optional<LocalMailbox> MailStore::mail_store_find(std::string_view mailbox_id) const {
    std::lock_guard lock(list_mutex_);
    auto it = std::find_if(mailboxes_.begin(), mailboxes_.end(),
                           [&](const LocalMailbox& m) { return m.id == mailbox_id; });
    if (it == mailboxes_.end()) return std::nullopt;
    return *it;
}

std::vector<LocalMailbox> MailStore::mail_store_unowned() const {
    std::lock_guard lock(list_mutex_);
    // An empty owner optional means unowned; such records appear neither in the owned nor in the
    // foreign lists below.
    return copies_where(mailboxes_, [](const LocalMailbox& m) { return !m.owner; });
}

std::vector<LocalMailbox> MailStore::mail_store_owned_by(std::string_view account_id) const {
    std::lock_guard lock(list_mutex_);
    return copies_where(mailboxes_,
                        [&](const LocalMailbox& m) { return m.owner && *m.owner == account_id; });
}

std::vector<LocalMailbox> MailStore::mail_store_foreign(std::string_view account_id) const {
    std::lock_guard lock(list_mutex_);
    return copies_where(mailboxes_,
                        [&](const LocalMailbox& m) { return m.owner && *m.owner != account_id; });
}

std::optional<std::string> MailStore::current_account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_;
}

std::vector<LocalMailbox> MailStore::mailboxes_for_current_account() const {
    const auto account = current_account_id();
    // No current account gives an empty list rather than the unowned records.
    if (!account) return {};
    return mail_store_owned_by(*account);
}

// ---- writers -----------------------------------------------------------------------------------

template <typename Change>
Result<void> MailStore::save_with(Change&& change) {
    // Held through the write, so saves never interleave and the file always shows one state of
    // the list.
    std::lock_guard lock(list_mutex_);
    // The change runs on the live list under the lock; if the write below then fails, the changed
    // list stays in memory.
    change(mailboxes_);
    return write_locked();
}

Result<void> MailStore::write_locked() {
    // A bare file name has no parent to create.
    if (path_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) return std::unexpected(error("INTERNAL"));
    }
    // The text is built from the list as changed, still under the lock, so the file matches
    // memory.
    auto text = mailbox_list_to_text(mailboxes_);
    if (!text) return std::unexpected(error("INTERNAL"));
    // Replaced, never rewritten in place: a crash part-way must leave the old list or the new
    // one, never an empty file that would orphan every mailbox secret in the keyring.
    if (!core::write_file_atomic(path_, *text, 0600)) return std::unexpected(error("INTERNAL"));
    return {};
}

Result<void> MailStore::mail_store_record_scan(std::string_view mailbox_id,
                                               std::optional<std::uint32_t> uid_validity,
                                               std::optional<std::uint32_t> last_uid) {
    return save_with([&](std::vector<LocalMailbox>& list) {
        for (LocalMailbox& m : list) {
            // Only the first record with the id is updated; break stops the scan there.
            if (m.id != mailbox_id) continue;
            m.uid_validity = uid_validity;
            m.last_uid = last_uid;
            m.last_scan_at = now_rfc3339();
            m.last_error.reset();
            break;
        }
    });
}

Result<void> MailStore::mail_store_record_error(std::string_view mailbox_id, std::string message) {
    return save_with([&](std::vector<LocalMailbox>& list) {
        for (LocalMailbox& m : list) {
            if (m.id != mailbox_id) continue;
            m.last_error = std::move(message);
            break;
        }
    });
}

Result<void> MailStore::mail_store_set_owner(std::string_view account_id,
                                             const MailboxIds& mailbox_ids) {
    return save_with([&](std::vector<LocalMailbox>& list) {
        for (LocalMailbox& m : list) {
            // Owned records are skipped, so a record that already has an account never gets
            // another.
            if (!m.owner && holds(mailbox_ids, m.id)) m.owner = std::string(account_id);
        }
    });
}

Result<void> MailStore::mail_store_remove(std::string_view mailbox_id) {
    return save_with([&](std::vector<LocalMailbox>& list) {
        std::erase_if(list, [&](const LocalMailbox& m) { return m.id == mailbox_id; });
    });
}

Result<void> MailStore::mail_store_upsert(LocalMailbox mailbox) {
    return save_with([&](std::vector<LocalMailbox>& list) {
        // Every record with the id goes, and the new one lands at the end, so upserting an
        // existing id moves it last.
        std::erase_if(list, [&](const LocalMailbox& m) { return m.id == mailbox.id; });
        list.push_back(std::move(mailbox));
    });
}

Result<std::size_t> MailStore::mail_store_claim(std::string_view account_id,
                                                const MailboxIds& mailbox_ids) {
    // The count comes from a copy taken before mail_store_set_owner saves; with a count of zero no
    // file is written.
    const auto list = mail_store_snapshot();
    const auto count = static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(),
                      [&](const LocalMailbox& m) { return !m.owner && holds(mailbox_ids, m.id); }));
    if (count == 0) return 0;
    if (auto saved = mail_store_set_owner(account_id, mailbox_ids); !saved) {
        return std::unexpected(saved.error());
    }
    return count;
}

// ---- forgetting --------------------------------------------------------------------------------

core::SecretStore& MailStore::secrets() const {
    return *api_->secret_store();
}

Result<void> MailStore::mail_forget(std::string_view mailbox_id) {
    // The key derived from the mailbox id; if deleting it fails, the record and file are left
    // untouched.
    if (auto deleted = secrets().secret_delete_chunked(mail_secret_key(mailbox_id)); !deleted) {
        return deleted;
    }
    return mail_store_remove(mailbox_id);
}

Result<void> MailStore::forget_all_mailboxes() {
    // Iterates a copy, so records added while it runs are not forgotten.
    for (const LocalMailbox& mailbox : mail_store_snapshot()) {
        if (auto forgotten = mail_forget(mailbox.id); !forgotten) return forgotten;
    }
    return {};
}

Result<void> MailStore::mail_secret_store_verified(std::string_view mailbox_id,
                                                   std::string_view secret) {
    const std::string key = mail_secret_key(mailbox_id);
    if (auto stored = secrets().secret_set_chunked(key, secret); !stored) return stored;
    // The secret is written first, then the record is checked; a record removed in between is
    // caught here.
    if (mail_store_find(mailbox_id)) return {};
    // Forgotten while the rotated secret was on its way: it must not outlive its record.
    if (auto deleted = secrets().secret_delete_chunked(key); !deleted) return deleted;
    return std::unexpected(error("NOT_FOUND"));
}

// ---- the account binding -----------------------------------------------------------------------

// Blocking jobs below are handed to the runtime by name and capture only `this` and references:
// g++ 12 mis-copies a lambda written inside a co_await expression.

runtime::Runtime& MailStore::runtime() const {
    // A runtime passed in options wins over the process-wide one.
    return options_.runtime ? *options_.runtime : runtime::shared_runtime();
}

bool MailStore::account_is(std::string_view account_id) const {
    std::lock_guard lock(account_mutex_);
    return account_ && *account_ == account_id;
}

runtime::Task<Result<std::string>> MailStore::fetch_current_account() {
    // A cached account answers without any service call.
    if (auto current = current_account_id()) co_return std::move(*current);
    api::RouteCall call("users.me");
    Result<Json> me = co_await api_->call_route(std::move(call));
    if (!me) co_return std::unexpected(me.error());
    if (!me->is_object()) co_return std::unexpected(error("INTERNAL"));
    auto id = me->find("id");
    if (id == me->end() || !id->is_string()) co_return std::unexpected(error("INTERNAL"));
    std::string account = id->get<std::string>();
    // Awaited before returning, so foreign records are already forgotten and listed ones claimed
    // when the caller gets the id.
    co_await set_account(account);
    co_return account;
}

runtime::Task<Result<LocalMailbox>> MailStore::owned_mailbox(std::string mailbox_id) {
    Result<std::string> account = co_await fetch_current_account();
    if (!account) co_return std::unexpected(account.error());
    std::optional<LocalMailbox> record = mail_store_find(mailbox_id);
    // Comparing the optional owner with the account string is false for unowned records, so they
    // also give NOT_FOUND.
    if (!record || record->owner != *account) co_return std::unexpected(error("NOT_FOUND"));
    co_return std::move(*record);
}

runtime::Task<void> MailStore::set_account(std::optional<std::string> account_id) {
    // The gate may be held across a keyring call, so waiting for it is blocking work.
    auto replace = [this, &account_id] {
        // Taking the gate first keeps the lock order, and waits until any forget or claim in
        // progress has finished its check and work.
        std::lock_guard gate(binding_gate_);
        std::lock_guard lock(account_mutex_);
        account_ = account_id;
    };
    // Awaited to its end, so the reference to account_id inside replace stays valid.
    co_await runtime().blocking(replace);
    if (!account_id) co_return;  // nothing is removed: the list just shows no account for now
    const std::string account = *account_id;

    // The guard lives until the coroutine returns, so a queued run starts only after this one
    // finishes forgetting and adopting.
    auto run = co_await binding_runs_.lock();
    // Checked after the queue wait: a newer set_account may have replaced the account while this
    // run waited.
    if (!account_is(account)) co_return;  // superseded while queued; the newer run decides
    // Taken once; each record is checked again for the current account under the gate before it is
    // forgotten.
    const std::vector<LocalMailbox> foreign = mail_store_foreign(account);
    for (const LocalMailbox& mailbox : foreign) {
        auto forget = [this, &account, &mailbox]() -> std::optional<Result<void>> {
            try {
                std::lock_guard gate(binding_gate_);
                if (!account_is(account)) return std::nullopt;
                return mail_forget(mailbox.id);
            } catch (...) {
                // Exceptions become an INTERNAL result inside the blocking job, so the loop sees
                // them as an ordinary failure.
                return Result<void>(std::unexpected(error("INTERNAL")));
            }
        };
        std::optional<Result<void>> forgotten = co_await runtime().blocking(forget);
        // nullopt means another account became current, so the rest of the run, adoption included,
        // is abandoned.
        if (!forgotten) co_return;
        // A failed forget is logged and the loop moves on; the record stays, so a later run
        // retries it.
        if (!*forgotten) {
            core::log_warn("mail.forget_failed", {{"code", forgotten->error().code}});
        }
    }
    co_await adopt_mailboxes(account);
}

runtime::Task<void> MailStore::adopt_mailboxes(std::string account_id) {
    // With nothing unowned there is nothing to claim, so the service is not asked.
    if (mail_store_unowned().empty()) co_return;
    api::RouteCall call("connections.list");
    Result<Json> listed = co_await api_->call_route(std::move(call));
    if (!listed) {
        core::log_info("mail.adoption_deferred", {{"code", listed.error().code}});
        co_return;
    }
    MailboxIds ids;
    if (listed->is_object()) {
        // A reply that is not an object, or has no mailboxes, leaves ids empty; the claim then
        // counts zero and writes nothing.
        if (auto it = listed->find("mailboxes"); it != listed->end()) ids = mailbox_id_set(*it);
    }
    auto claim = [this, &account_id, &ids]() -> std::optional<Result<std::size_t>> {
        try {
            std::lock_guard gate(binding_gate_);
            // Another account became current while the list was on its way: claiming now would
            // hand its records to an account that is gone, and the next run would forget them.
            if (!account_is(account_id)) return std::nullopt;
            return mail_store_claim(account_id, ids);
        } catch (...) {
            return Result<std::size_t>(std::unexpected(error("INTERNAL")));
        }
    };
    // nullopt means the account was superseded; that case is dropped without a log entry.
    std::optional<Result<std::size_t>> claimed = co_await runtime().blocking(claim);
    if (claimed && !*claimed) {
        core::log_warn("mail.adoption_failed", {{"code", claimed->error().code}});
    }
}

// ---- building and reply helpers ----------------------------------------------------------------

std::shared_ptr<MailStore> mail_store_load(std::filesystem::path path,
                                           std::shared_ptr<api::ApiClient> api,
                                           MailStoreOptions options) {
    std::vector<LocalMailbox> mailboxes;
    if (auto text = core::read_file(path)) {
        // An unreadable file or one that fails to parse leaves the list empty; nothing is written
        // back here.
        if (auto list = mailbox_list_from_text(*text)) mailboxes = std::move(*list);
    }
    return std::make_shared<MailStore>(std::move(path), std::move(mailboxes), std::move(api),
                                       options);
}

MailboxIds mailbox_id_set(const Json& list) {
    return string_members(list, "id");
}

MailboxIds broker_domain_set(const Json& list) {
    return string_members(list, "domain");
}

}  // namespace lumarth::mail
