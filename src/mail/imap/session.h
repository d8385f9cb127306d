#pragma once

// Every conversation of the program with a mail server: a TLS connection, the sign-in with an app
// password or an OAuth access token, the reading of the server's refusals, and the complete
// conversations other parts run on top (the connection test of a new mailbox, the header scan of
// the background check, the logout of idle sessions). The inbox opens its own sessions with
// imap_connect_and_login and sends its commands through ImapSession.
//
// Everything here blocks: it runs on the blocking pool, under the caller's deadline and stop
// token (Cancel), which every wait honours. Nothing is logged: protocol lines, refusal texts,
// credentials and addresses stay out of the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/secret_text.h"
#include "core/error.h"
#include "mail/imap/client.h"
#include "mail/imap/header_summary.h"
#include "mail/imap/stream.h"

namespace lumarth::mail {

using imap::Cancel;

// What the program signs in with; the user name is always the mailbox's address.
struct ImapCredential {
    enum class Kind { password, xoauth2 };
    Kind kind = Kind::password;
    api::SecretText secret;  // the app password or the OAuth access token

    static ImapCredential password(std::string_view app_password);
    static ImapCredential xoauth2(std::string_view access_token);
};

// The stages the connection test reports (the interface shows them); "browser" belongs to the
// OAuth sign-in before it.
enum class ConnectStage : std::uint8_t {
    browser = 0,
    connecting = 1,
    signing_in = 2,
    opening_inbox = 3
};
std::string_view connect_stage_name(ConnectStage stage);
// Called from the blocking thread that runs the test.
using ProgressSink = std::function<void(ConnectStage)>;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct ImapOptions {
    imap::StreamOptions stream;
    // Responses other than message data: a line of text of this size at most, and all responses
    // to one command within the limits' budget.
    imap::ReaderLimits limits;
    // The header block of one message that is kept; a longer one is read past (the header scan
    // skips it, the inbox list keeps its beginning).
    std::size_t max_header_literal = imap::kMiB;
    // The wall clock: the date of messages without a readable Date, and "today" of the date
    // search.
    WallClock clock = [] { return std::chrono::system_clock::now(); };
    // How long LOGOUT waits for the server's answer before the connection is closed anyway.
    std::chrono::milliseconds logout_wait = std::chrono::seconds(5);
    imap::CommandObserver observer;  // tests only
};

// The largest message body the inbox fetches (25 MiB), and what the reader allows for its literal.
inline constexpr std::size_t kMaxMessageBytes = 25 * imap::kMiB;
inline constexpr std::size_t kMaxBodyLiteral = kMaxMessageBytes + 64 * 1024;

// Budgets of whole commands (every response to the command together, bytes read past included).
// A SEARCH answer holds at most one UID per message, each at most ten digits and a space: its
// budget follows from the message count the server reported (EXISTS), with room for messages
// that arrive meanwhile. Without a count, only the job's deadline bounds it.
std::uint64_t search_budget(std::optional<std::uint32_t> exists);
// A FETCH of header blocks for `messages` messages, each block kept up to `max_literal` bytes
// (and read past beyond, under `long_literal`): a generous allowance per message, since header
// blocks of several megabytes exist (a long recipient list), while a server that repeats its
// answers or floods the command is stopped.
imap::ReaderLimits header_fetch_limits(const imap::ReaderLimits& base, std::size_t messages,
                                       std::size_t max_literal, imap::LongLiteral long_literal);

// How a command of a signed-in session ended when it did not end with OK.
struct ImapCommandError {
    enum class Kind {
        lost,     // input/output failure, time-out, cancellation, or the server closed
        refused,  // a tagged NO or BAD (its text in `text`)
        invalid,  // a response the program cannot read, or one past the size limits
    };
    Kind kind = Kind::lost;
    std::string text;
    // A lost connection that the program dropped itself: a response past the size limits, or
    // more than the command's budget.
    bool too_large = false;
};

template <typename T>
using ImapResult = std::expected<T, ImapCommandError>;

// What SELECT or EXAMINE reports of the mailbox.
struct MailboxStatus {
    std::optional<std::uint32_t> uid_validity;
    std::optional<std::uint32_t> exists;
    std::optional<std::uint32_t> uid_next;
};

// A signed-in session, owned by one caller at a time. Dropping it closes the connection without
// a LOGOUT.
class ImapSession {
public:
    ImapSession(imap::ImapClient client, ImapOptions options, Cancel cancel);
    ImapSession(ImapSession&&) noexcept = default;
    ImapSession& operator=(ImapSession&&) noexcept = default;

    // The limits of the job that now uses the session (a session kept for reuse outlives jobs).
    void set_cancel(Cancel cancel);

    ImapResult<MailboxStatus> select(std::string_view mailbox);
    ImapResult<MailboxStatus> examine(std::string_view mailbox);
    // "UID SEARCH <criteria>": each UID found goes to `on_uid` as it is read, in the server's
    // order, repeats included; the answer is never held whole. All of it within `budget` bytes
    // (see search_budget).
    ImapResult<void> uid_search(std::string_view criteria, std::uint64_t budget,
                                const imap::NumberSink& on_uid);
    // "UID FETCH <set> <items>"; each FETCH response goes to `on_fetch` as it arrives, read
    // under `limits` (its literals and the command's budget).
    ImapResult<void> uid_fetch(std::string_view set, std::string_view items,
                               const imap::ReaderLimits& limits,
                               const std::function<void(const imap::Response&)>& on_fetch);
    // The limits of the session's options (commands other than FETCH and SEARCH).
    const imap::ReaderLimits& limits() const { return options_.limits; }
    // LOGOUT (its outcome ignored), then close.
    void logout();
    bool is_open() const;

    imap::ImapClient& client() { return client_; }

private:
    ImapResult<MailboxStatus> open_mailbox(std::string_view verb, std::string_view mailbox);
    ImapResult<imap::Tagged> run(std::string_view command, const imap::UntaggedHandler& handler,
                                 const imap::ReaderLimits& limits);

    imap::ImapClient client_;
    ImapOptions options_;
    Cancel cancel_;
};

// The result of one header scan.
struct HeaderScan {
    std::vector<HeaderSummary> headers;  // in fetch order, at most one per message
    std::optional<std::uint32_t> uid_validity;
    std::optional<std::uint32_t> last_uid;
    std::uint64_t messages = 0;  // FETCH responses processed, with or without a summary
};

// The code of a tagged NO or BAD to a sign-in, by its text (the response code included),
// lower-cased with full Unicode rules. MAIL_SERVER_UNREACHABLE comes retryable.
core::AppError classify_sign_in_refusal(std::string_view text);

// "SINCE <d-Mon-yyyy>" for the UTC date 24 months before `now` (the day cut to the month's last
// day; today when that date cannot be written).
std::string date_search_criteria(std::chrono::system_clock::time_point now);
// "UID <lastUid + 1>:*" (4294967295 when the addition overflows).
std::string uid_search_criteria(std::uint32_t last_uid);

core::Result<imap::TlsStream> imap_connect_tls(std::string_view host, std::uint16_t port,
                                               const ImapOptions& options, const Cancel& cancel);
// `cancel` must be the one the stream was opened under.
core::Result<ImapSession> imap_login(imap::TlsStream stream, std::string_view user,
                                     const ImapCredential& credential, const ImapOptions& options,
                                     const Cancel& cancel);
core::Result<ImapSession> imap_connect_and_login(std::string_view host, std::uint16_t port,
                                                 std::string_view user,
                                                 const ImapCredential& credential,
                                                 const ImapOptions& options, const Cancel& cancel);

// The connection test of a new mailbox: stages 1 to 3 on `progress`, then SELECT INBOX and LOGOUT.
core::Result<void> imap_open_inbox(std::string_view host, std::uint16_t port, std::string_view user,
                                   const ImapCredential& credential, const ProgressSink& progress,
                                   const ImapOptions& options, const Cancel& cancel);

// The header scan: the UIDs after `last_uid` while UIDVALIDITY is unchanged, else the messages of
// the last 24 months; the 5000 newest at most, 200 per FETCH, headers only (never \Seen). The
// search answer is read number by number, keeping only the 5000 highest UIDs, so a mailbox of
// any size is scanned in bounded memory; a header block past `max_header_literal` is read past
// and counted without a summary, so the position moves beyond it.
core::Result<HeaderScan> imap_fetch_headers(std::string_view host, std::uint16_t port,
                                            std::string_view user, const ImapCredential& credential,
                                            std::optional<std::uint32_t> uid_validity,
                                            std::optional<std::uint32_t> last_uid,
                                            const ImapOptions& options, const Cancel& cancel);

// LOGOUT on each (outcome ignored), then close.
void imap_logout_all(std::vector<ImapSession> sessions);

}  // namespace lumarth::mail
