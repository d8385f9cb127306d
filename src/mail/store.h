#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/secret_store.h"
#include "mail/local_mailbox.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

namespace lumarth::api {
class ApiClient;
}

namespace lumarth::mail {

using MailboxIds = std::set<std::string, std::less<>>;

struct MailStoreOptions {
    // Where the asynchronous operations run their blocking steps (keyring, file writes); the
    // process's shared runtime when null.
    runtime::Runtime* runtime = nullptr;
};

// The list of connected mailboxes ("mail.json") and the service account it is bound to. One per
// process, shared by the command layer, the background check and the inbox; every other part of
// the mail subsystem reads and changes the list only through it.
//
// Synchronous operations block on the keyring and the disk: call them from a blocking job, or
// from the main thread only where a command must answer in place. The asynchronous ones move
// their blocking steps to the runtime's blocking pool themselves.
//
// While an account is current, records owned by another account are forgotten (record and
// secret) and unowned records are adopted when the service lists them for this account. A record
// never moves from one account to another.
class MailStore {
public:
    MailStore(std::filesystem::path path, std::vector<LocalMailbox> mailboxes,
              std::shared_ptr<api::ApiClient> api, MailStoreOptions options = {});
    MailStore(const MailStore&) = delete;
    MailStore& operator=(const MailStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // ---- readers: copies, in file order ----
    std::vector<LocalMailbox> mail_store_snapshot() const;
    std::optional<LocalMailbox> mail_store_find(std::string_view mailbox_id) const;
    std::vector<LocalMailbox> mail_store_unowned() const;
    std::vector<LocalMailbox> mail_store_owned_by(std::string_view account_id) const;
    // Records owned by some account other than this one.
    std::vector<LocalMailbox> mail_store_foreign(std::string_view account_id) const;
    std::optional<std::string> current_account_id() const;
    // The current account's records; none without a current account.
    std::vector<LocalMailbox> mailboxes_for_current_account() const;

    // ---- writers: change the list, then replace the file as a whole (INTERNAL when it cannot
    // be written; the change in memory stays). A writer whose id matches nothing still saves. ----

    // Sets uidValidity and lastUid as given, lastScanAt to now, clears lastError.
    core::Result<void> mail_store_record_scan(std::string_view mailbox_id,
                                              std::optional<std::uint32_t> uid_validity,
                                              std::optional<std::uint32_t> last_uid);
    core::Result<void> mail_store_record_error(std::string_view mailbox_id, std::string message);
    // Gives every unowned record whose id is in `mailbox_ids` to the account.
    core::Result<void> mail_store_set_owner(std::string_view account_id,
                                            const MailboxIds& mailbox_ids);
    core::Result<void> mail_store_remove(std::string_view mailbox_id);
    // Replaces every record with the same id by this one, at the end of the list.
    core::Result<void> mail_store_upsert(LocalMailbox mailbox);
    // The number of unowned records in the set that now belong to the account; saves only when
    // there is at least one.
    core::Result<std::size_t> mail_store_claim(std::string_view account_id,
                                               const MailboxIds& mailbox_ids);

    // ---- forgetting: the secret first, then the record, so a keyring failure keeps the
    // record (and with it the way to retry) ----
    core::Result<void> mail_forget(std::string_view mailbox_id);
    // Every record in list order; stops at the first failure and returns it.
    core::Result<void> forget_all_mailboxes();

    // Writes a rotated secret; when the mailbox was forgotten meanwhile, deletes it again and
    // answers NOT_FOUND.
    core::Result<void> mail_secret_store_verified(std::string_view mailbox_id,
                                                  std::string_view secret);

    // ---- the account binding ----

    // The current account id; without one, asks the service (users.me) and binds the list to
    // the answer (set_account to its end) first.
    runtime::Task<core::Result<std::string>> fetch_current_account();
    // The record of a mailbox owned by the current account; NOT_FOUND for any other.
    runtime::Task<core::Result<LocalMailbox>> owned_mailbox(std::string mailbox_id);
    // Makes `account_id` current (none: no account; nothing is removed). For an account, forgets
    // the records of other accounts and adopts unowned ones the service lists. Never fails:
    // failures are logged. Runs are serialised, and a run stops as soon as another account has
    // become current, so it never forgets or claims on behalf of an account that is gone.
    runtime::Task<void> set_account(std::optional<std::string> account_id);
    // Claims the unowned records that the service's connections.list names, unless the account
    // is no longer current by then. Never fails: failures are logged.
    runtime::Task<void> adopt_mailboxes(std::string account_id);

    // Held by one mailbox check for its whole run; nothing in this class takes it.
    runtime::AsyncMutex& check_lock() { return check_lock_; }

private:
    template <typename Change>
    core::Result<void> save_with(Change&& change);
    core::Result<void> write_locked();
    bool account_is(std::string_view account_id) const;
    core::SecretStore& secrets() const;
    runtime::Runtime& runtime() const;

    const std::filesystem::path path_;
    const std::shared_ptr<api::ApiClient> api_;
    const MailStoreOptions options_;

    // Lock order: binding_gate_ before account_mutex_ or list_mutex_; account_mutex_ and
    // list_mutex_ are never held together.

    mutable std::mutex list_mutex_;  // guards mailboxes_; held through one file write
    std::vector<LocalMailbox> mailboxes_;

    mutable std::mutex account_mutex_;  // guards account_
    std::optional<std::string> account_;

    // Held across "is this run's account still current?" and the forget or claim that follows,
    // and while the account is replaced: a stale run cannot touch records of an account that
    // became current after its check.
    std::mutex binding_gate_;
    // Serialises the forget-and-adopt part of set_account runs.
    runtime::AsyncMutex binding_runs_;

    runtime::AsyncMutex check_lock_;
};

// The store over "mail.json" at `path`. Never fails: a missing, unreadable or invalid file gives
// an empty list, silently and without writing anything back. No account is current.
std::shared_ptr<MailStore> mail_store_load(std::filesystem::path path,
                                           std::shared_ptr<api::ApiClient> api,
                                           MailStoreOptions options = {});

// The string `id` values of the object elements of a JSON array (the `mailboxes` of
// connections.list); other elements are skipped, and anything but an array gives the empty set.
MailboxIds mailbox_id_set(const core::Json& list);
// The same over the key `domain` (the `brokers` of reborn.brokers).
MailboxIds broker_domain_set(const core::Json& list);

}  // namespace lumarth::mail
