#pragma once

// The read-only inbox: pages of a connected mailbox's INBOX and one rendered message at a time,
// with nothing changed on the server (EXAMINE and BODY.PEEK only, so not even \Seen is set).
//
// Everything lives in memory in one InboxState: signed-in sessions kept for reuse while recently
// used (one idle session per mailbox, at most 90 s), list pages (60 s), rendered messages (900 s
// from their last reading), the mailboxes' UID lists and the two service lookups rendering uses.
// It is forgotten when the interface closes the inbox, when the service account changes, or as
// entries age out; the sweep (every 30 s) ages it.
//
// One lock guards the state; it is held only for bookkeeping, never across IMAP work, a blocking
// job or an await. All IMAP work, every LOGOUT and the rendering run on the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "mail/imap/parser.h"
#include "mail/imap/session.h"
#include "mail/inbox/ttl_cache.h"
#include "mail/local_mailbox.h"
#include "mail/render/message.h"
#include "runtime/runtime.h"

namespace lumarth::api {
class ApiClient;
}

namespace lumarth::mail {

class MailStore;

inline constexpr std::uint32_t kDefaultPageLimit = 50;
inline constexpr std::uint32_t kMaxPageLimit = 50;
inline constexpr std::chrono::seconds kIdleSessionLife{90};
inline constexpr std::chrono::seconds kLookupsLife{600};
inline constexpr std::chrono::seconds kSweepInterval{30};
inline constexpr std::string_view kFrameUrlPrefix = "lmmail://localhost/";

// The mailbox's sorted UIDs and what the server reported when they were read.
struct UidList {
    std::vector<std::uint32_t> uids;  // ascending
    MailboxStatus status;
};

struct InboxListItem {
    std::uint32_t uid = 0;
    MessageAddress from;
    std::optional<MessageAddress> to;
    std::string subject;
    std::optional<std::string> date;
    std::uint32_t size = 0;
    bool has_attachments = false;
    bool list_unsubscribe = false;
    bool seen = false;
    bool operator==(const InboxListItem&) const = default;
};

struct InboxPage {
    std::vector<InboxListItem> messages;  // highest UID first
    bool has_more = false;
    std::uint32_t total = 0;
};

core::Json to_json(const InboxListItem& item);
core::Json to_json(const InboxPage& page);

// A missing limit is 50, 0 becomes 1, more than 50 becomes 50.
std::uint32_t clamp_page_limit(std::optional<std::uint32_t> limit);

// The `limit` highest UIDs below `before_uid` (all when none), ascending, and whether older ones
// exist.
struct UidPage {
    std::vector<std::uint32_t> uids;
    bool has_more = false;
};
UidPage uid_page(const std::vector<std::uint32_t>& ascending,
                 std::optional<std::uint32_t> before_uid, std::uint32_t limit);

// The list item of one FETCH response of the list job; none without a UID.
std::optional<InboxListItem> list_item_from_fetch(const imap::Response& fetch);

// IMAP's INTERNALDATE ("17-Jul-1996 02:44:25 -0700") as Unix seconds (UTC); none when unreadable.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

// Opens a signed-in session for a mailbox (the program's: imap_connect_and_login).
using ConnectionOpener = std::function<core::Result<ImapSession>(
    const LocalMailbox& mailbox, const ImapCredential& credential, const ImapOptions& options,
    const Cancel& cancel)>;
// The mailbox's credential from the keyring (and an OAuth refresh); blocking.
using InboxCredentialSource =
    std::function<core::Result<ImapCredential>(const LocalMailbox& mailbox)>;

struct InboxOptions {
    ImapOptions imap;
    std::function<Instant()> clock = [] { return SteadyClock::now(); };
    std::chrono::milliseconds list_timeout = std::chrono::seconds(90);
    std::chrono::milliseconds read_timeout = std::chrono::seconds(180);    // the fetch
    std::chrono::milliseconds render_timeout = std::chrono::seconds(180);  // its rendering
    runtime::Runtime* runtime = nullptr;  // the process's shared runtime when null
    // Empty: the mailbox's secret through oauth_refresh_access.
    InboxCredentialSource credential;
    // What rendering uses to classify a message's sender.
    SenderClassifier classify;
};

class InboxState;

// The state with empty caches and generation 0. Without an opener, imap_connect_and_login.
std::shared_ptr<InboxState> inbox_state_new(std::shared_ptr<MailStore> mail,
                                            std::shared_ptr<api::ApiClient> api,
                                            ConnectionOpener opener = {},
                                            InboxOptions options = {});

// The four commands.
runtime::Task<core::Result<core::Json>> mail_inbox_mailboxes(std::shared_ptr<InboxState> inbox);
runtime::Task<core::Result<core::Json>> mail_inbox_list(std::shared_ptr<InboxState> inbox,
                                                        std::string mailbox_id,
                                                        std::optional<std::uint32_t> before_uid,
                                                        std::optional<std::uint32_t> limit);
runtime::Task<core::Result<core::Json>> mail_inbox_read(std::shared_ptr<InboxState> inbox,
                                                        std::string mailbox_id, std::uint32_t uid);
// Answers in place: forgets everything (the account stays); idle sessions are logged out in the
// background.
void mail_inbox_close(InboxState& inbox);

// Ages the caches and the idle sessions, or forgets everything when the inbox's account is no
// longer the current one.
void inbox_sweep(InboxState& inbox);
// Sweeps every 30 seconds, forever (the first sweep 30 seconds after the start).
runtime::Task<void> inbox_sweep_loop(std::shared_ptr<InboxState> inbox);

// The view document of a cached message by its page id (its time renewed), or none.
std::shared_ptr<const std::string> mail_view_take_page(InboxState& inbox, std::string_view page_id);

// What the inbox holds, for tests.
struct InboxCounts {
    std::size_t pages = 0;
    std::size_t messages = 0;
    std::size_t sessions = 0;
    std::size_t uid_lists = 0;
    bool lookups = false;
    std::optional<std::string> account;
    std::uint64_t generation = 0;
    std::size_t renderings = 0;  // rendering jobs that have not ended
};
InboxCounts inbox_counts(InboxState& inbox);

}  // namespace lumarth::mail
