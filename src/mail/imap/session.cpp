/*
 * Runs the IMAP conversations over an `ImapClient`: a TLS connection, sign-in by password or
 * XOAUTH2, opening INBOX, and a header scan. `ImapSession` wraps the client and turns client
 * failures and non-OK tagged answers into `ImapCommandError` kinds (lost, invalid, refused); the
 * free functions map those kinds onto app errors. `imap_fetch_headers` selects INBOX, streams a
 * UID SEARCH into a bounded `HighestUids` set, then fetches headers with UID FETCH in chunks, each
 * chunk with its own reader limits. `logout` sends LOGOUT under a shortened deadline and then
 * closes; a failed sign-in or a failed INBOX open in `imap_open_inbox` closes without LOGOUT.
 */
#include "mail/imap/session.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <span>

#include "mail/imap/lowercase.h"
#include "mail/imap/parser.h"

namespace lumarth::mail {
namespace {

using imap::ClientError;
using imap::ClientFailure;
using imap::Response;

// A scan fetches at most this many of the highest UIDs the search finds, and the older ones are
// left out; `kFetchChunk` is the number of UIDs per UID FETCH command, which also sizes that
// command's byte budget.
constexpr std::size_t kMaxScanMessages = 5000;
constexpr std::size_t kFetchChunk = 200;

// Marked retryable; used for lost connections, a failed greeting and refusals that say the server
// is busy.
core::AppError unreachable() {
    core::AppError error = core::app_error_new("MAIL_SERVER_UNREACHABLE");
    error.retryable = true;
    return error;
}

// A plain substring match; callers lowercase the text first.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

// The third member is true only for too_large; protocol and argument failures fall through to
// invalid.
ImapCommandError command_error(const ClientError& error) {
    // A response past the size limits drops the connection like a lost one: what the server
    // meant cannot be known, and nothing after it can be read.
    if (error.kind == ClientFailure::io || error.kind == ClientFailure::too_large) {
        return ImapCommandError{
            ImapCommandError::Kind::lost, {}, error.kind == ClientFailure::too_large};
    }
    return ImapCommandError{ImapCommandError::Kind::invalid, {}};
}

// The XOAUTH2 initial response: "user=" user ^A "auth=Bearer " token ^A ^A. None when either
// part would break the form.
std::optional<api::SecretText> xoauth2_response(std::string_view user, std::string_view token) {
    // ^A separates the fields of the response, and CR, LF or NUL would break the form, so any of
    // them in either part means no response.
    for (std::string_view part : {user, token}) {
        for (char c : part) {
            if (c == '\x01' || c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        }
    }
    api::SecretText out;
    std::string& text = out.buffer();
    // 20 bytes cover the fixed parts: "user=" (5), ^A (1), "auth=Bearer " (12) and ^A^A (2).
    text.reserve(user.size() + token.size() + 20);
    text.append("user=").append(user).append("\x01").append("auth=Bearer ").append(token);
    text.append("\x01\x01");
    return out;
}

// The progress sink is optional; an empty one is skipped.
void report(const ProgressSink& progress, ConnectStage stage) {
    if (progress) progress(stage);
}

// The highest distinct numbers of a stream, at most `limit` of them.
class HighestUids {
public:
    explicit HighestUids(std::size_t limit) : limit_(limit) {}

    // When full, a UID not above the smallest kept is ignored; a higher one is inserted and the
    // smallest is evicted, and a duplicate returns before eviction, so the size stays at the
    // limit. With limit 3 and {5,7,9}: adding 8 gives {7,8,9}, adding 7 changes nothing, and
    // adding 4 is ignored.
    void add(std::uint32_t uid) {
        if (kept_.size() == limit_) {
            if (uid <= *kept_.begin()) return;
            if (!kept_.insert(uid).second) return;
            kept_.erase(kept_.begin());
            return;
        }
        // Below the limit, the set drops duplicates by itself.
        kept_.insert(uid);
    }

    // Ascending order comes from the set, and the `lower_bound` in `on_fetch` relies on it.
    std::vector<std::uint32_t> ascending() const { return {kept_.begin(), kept_.end()}; }

private:
    std::size_t limit_;
    std::set<std::uint32_t> kept_;
};

}  // namespace

ImapCredential ImapCredential::password(std::string_view app_password) {
    return ImapCredential{Kind::password, api::SecretText(app_password)};
}

ImapCredential ImapCredential::xoauth2(std::string_view access_token) {
    return ImapCredential{Kind::xoauth2, api::SecretText(access_token)};
}

std::string_view connect_stage_name(ConnectStage stage) {
    switch (stage) {
        case ConnectStage::browser:
            return "browser";
        case ConnectStage::connecting:
            return "connecting";
        case ConnectStage::signing_in:
            return "signing_in";
        case ConnectStage::opening_inbox:
            return "opening_inbox";
    }
    // Reached only for a value outside the listed enumerators.
    return "connecting";
}

// Checks run in order and the first match wins, so text naming both an app password and disabled
// IMAP gives `MAIL_APP_PASSWORD_REQUIRED`. German phrases are matched too.
core::AppError classify_sign_in_refusal(std::string_view text) {
    const std::string lower = unicode_lower(text);
    if (contains_any(lower, {"application-specific password", "application specific password",
                             "app-specific password", "app password"})) {
        return core::app_error_new("MAIL_APP_PASSWORD_REQUIRED");
    }
    // "imap" must appear along with a disabling phrase, so a bare "disabled" falls through to the
    // later checks.
    if (lower.find("imap") != std::string::npos &&
        contains_any(lower, {"not enabled", "disabled", "deaktiviert", "nicht aktiviert",
                             "not allowed", "nicht erlaubt"})) {
        return core::app_error_new("MAIL_IMAP_DISABLED");
    }
    if (contains_any(lower, {"webalert", "web login required", "via your web browser",
                             "in your web browser"})) {
        return core::app_error_new("MAIL_SIGN_IN_BLOCKED");
    }
    // Busy or temporary refusals become the retryable `unreachable` error instead of a sign-in
    // failure.
    if (contains_any(lower, {"[unavailable]", "too many simultaneous", "too many connections",
                             "bandwidth limits", "try again later", "temporarily"})) {
        return unreachable();
    }
    return core::app_error_new("MAIL_SIGN_IN_FAILED");
}

// Budget for a whole UID SEARCH: with exists = 1000 it is 11 × (1000 + 4096) + 65536 = 121592
// bytes. Without an EXISTS count it is unlimited.
std::uint64_t search_budget(std::optional<std::uint32_t> exists) {
    constexpr std::uint64_t kPerUid = 11;        // ten digits and a space
    constexpr std::uint64_t kArriving = 4096;    // messages that may arrive during the search
    constexpr std::uint64_t kLines = 64 * 1024;  // the tagged answer and other short lines
    if (!exists) return std::numeric_limits<std::uint64_t>::max();
    return kPerUid * (std::uint64_t{*exists} + kArriving) + kLines;
}

// The command budget grows with the chunk: 200 messages give 4 MiB × 200 + 32 MiB = 832 MiB. A
// response may keep one header literal plus 64 KiB of other literals.
imap::ReaderLimits header_fetch_limits(const imap::ReaderLimits& base, std::size_t messages,
                                       std::size_t max_literal, imap::LongLiteral long_literal) {
    constexpr std::uint64_t kPerMessage = 4 * imap::kMiB;
    constexpr std::uint64_t kSlack = 32 * imap::kMiB;
    imap::ReaderLimits limits = base;
    limits.max_literal = max_literal;
    // One header block is asked for per response; whatever else a response carries as literals
    // is small.
    limits.max_literals = max_literal + 64 * 1024;
    limits.long_literal = long_literal;
    limits.max_command = kPerMessage * messages + kSlack;
    return limits;
}

std::string uid_search_criteria(std::uint32_t last_uid) {
    // The largest UID cannot be incremented, so it is used as is; "n:*" still matches the highest
    // message, and the caller filters it out.
    const std::uint32_t first =
        last_uid == std::numeric_limits<std::uint32_t>::max() ? last_uid : last_uid + 1;
    return "UID " + std::to_string(first) + ":*";
}

// The search window starts two years back in the same month, with the day clamped to that month's
// last day; only a February 29 can need the clamp.
std::string date_search_criteria(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const year_month_day today{floor<days>(now)};
    year_month_day since = today;
    const year earlier = today.year() - years(2);
    if (earlier.ok() && earlier >= year::min() + years(0)) {
        const year_month_day_last month_end{earlier / today.month() / last};
        const day cut = std::min(today.day(), month_end.day());
        since = year_month_day{earlier, today.month(), cut};
    }
    // Falls back to today when the year guard fails or the date is still invalid.
    if (!since.ok()) since = today;
    return "SINCE " + imap::imap_search_date(static_cast<int>(since.year()),
                                             static_cast<unsigned>(since.month()),
                                             static_cast<unsigned>(since.day()));
}

// ---- ImapSession --------------------------------------------------------------------------------

ImapSession::ImapSession(imap::ImapClient client, ImapOptions options, Cancel cancel)
    : client_(std::move(client)), options_(std::move(options)), cancel_(std::move(cancel)) {}

// The copy is stored for `logout` to shorten, and it is also pushed into the stream so that its
// reads follow the new deadline.
void ImapSession::set_cancel(Cancel cancel) {
    cancel_ = cancel;
    client_.stream().set_cancel(std::move(cancel));
}

bool ImapSession::is_open() const {
    // `const_cast` reaches the non-const `stream()` accessor from a const method.
    return const_cast<imap::ImapClient&>(client_).stream().is_open();
}

// A client failure maps through `command_error`, and a tagged non-OK answer becomes refused and
// carries the server's text.
ImapResult<imap::Tagged> ImapSession::run(std::string_view command,
                                          const imap::UntaggedHandler& handler,
                                          const imap::ReaderLimits& limits) {
    auto tagged = client_.command(command, handler, limits);
    if (!tagged) return std::unexpected(command_error(tagged.error()));
    if (!tagged->ok()) {
        return std::unexpected(ImapCommandError{ImapCommandError::Kind::refused, tagged->text});
    }
    return std::move(*tagged);
}

ImapResult<MailboxStatus> ImapSession::open_mailbox(std::string_view verb,
                                                    std::string_view mailbox) {
    auto name = imap::imap_wire_string(mailbox);
    // A name that cannot be encoded, or that needs a literal, is refused as invalid before
    // anything is sent.
    if (!name || name->literal) {
        return std::unexpected(ImapCommandError{ImapCommandError::Kind::invalid, {}});
    }
    MailboxStatus status;
    auto on_untagged = [&status](const Response& response) {
        // A later EXISTS overwrites an earlier one. UIDVALIDITY and UIDNEXT are taken only from
        // the response codes of untagged OK lines.
        if (response.keyword == "EXISTS" && response.number) status.exists = response.number;
        if (response.keyword != "OK") return;
        if (response.code == "UIDVALIDITY") {
            status.uid_validity = imap::parse_imap_number(response.code_argument);
        }
        if (response.code == "UIDNEXT") {
            status.uid_next = imap::parse_imap_number(response.code_argument);
        }
    };
    std::string command(verb);
    command.append(" ").append(name->text);
    auto done = run(command, on_untagged, options_.limits);
    if (!done) return std::unexpected(done.error());
    return status;
}

ImapResult<MailboxStatus> ImapSession::select(std::string_view mailbox) {
    return open_mailbox("SELECT", mailbox);
}

ImapResult<MailboxStatus> ImapSession::examine(std::string_view mailbox) {
    return open_mailbox("EXAMINE", mailbox);
}

// The budget replaces `max_command` for this command only, and each number reaches `on_uid` as it
// is read, so the answer is never held whole.
ImapResult<void> ImapSession::uid_search(std::string_view criteria, std::uint64_t budget,
                                         const imap::NumberSink& on_uid) {
    std::string command = "UID SEARCH ";
    command.append(criteria);
    imap::ReaderLimits limits = options_.limits;
    limits.max_command = budget;
    auto tagged = client_.search(command, on_uid, limits);
    if (!tagged) return std::unexpected(command_error(tagged.error()));
    if (!tagged->ok()) {
        return std::unexpected(ImapCommandError{ImapCommandError::Kind::refused, tagged->text});
    }
    return {};
}

ImapResult<void> ImapSession::uid_fetch(
    std::string_view set, std::string_view items, const imap::ReaderLimits& limits,
    const std::function<void(const imap::Response&)>& on_fetch) {
    // Only untagged FETCH responses are forwarded. The caller's limits are used, not
    // `options_.limits`.
    auto on_untagged = [&on_fetch](const Response& response) {
        if (response.keyword == "FETCH" && on_fetch) on_fetch(response);
    };
    std::string command = "UID FETCH ";
    command.append(set).append(" ").append(items);
    auto done = run(command, on_untagged, limits);
    if (!done) return std::unexpected(done.error());
    return {};
}

void ImapSession::logout() {
    if (is_open()) {
        // The answer is not needed; a server that keeps quiet only delays the close a little.
        Cancel brief = cancel_;
        // The deadline is the earlier of the session's own and now plus `logout_wait`. The
        // shortened cancel is still on the stream when `close` runs.
        brief.deadline = std::min(cancel_.deadline, imap::Clock::now() + options_.logout_wait);
        client_.stream().set_cancel(brief);
        (void)client_.command("LOGOUT", {}, options_.limits);
    }
    client_.close();
}

// ---- the conversations ----------------------------------------------------------------------

core::Result<imap::TlsStream> imap_connect_tls(std::string_view host, std::uint16_t port,
                                               const ImapOptions& options, const Cancel& cancel) {
    return imap::TlsStream::connect(host, port, options.stream, cancel);
}

core::Result<ImapSession> imap_login(imap::TlsStream stream, std::string_view user,
                                     const ImapCredential& credential, const ImapOptions& options,
                                     const Cancel& cancel) {
    imap::ImapClient client(std::move(stream), options.observer);
    // A greeting that cannot be read counts as an unreachable server, whatever the cause.
    if (auto greeting = client.read_greeting(options.limits); !greeting) {
        return std::unexpected(unreachable());
    }

    imap::ClientResult<imap::Tagged> answer;
    if (credential.kind == ImapCredential::Kind::password) {
        answer = client.login(user, credential.secret.view());
    } else {
        auto initial = xoauth2_response(user, credential.secret.view());
        // A credential that cannot form the XOAUTH2 response fails locally, before any
        // AUTHENTICATE is sent.
        if (!initial) {
            client.close();
            return std::unexpected(core::app_error_new("MAIL_SIGN_IN_FAILED"));
        }
        answer = client.authenticate_xoauth2(initial->view());
    }

    // Only an OK tagged answer moves the client into a session.
    if (answer && answer->ok()) return ImapSession(std::move(client), options, cancel);
    // Refused or failed: the connection closes without LOGOUT.
    client.close();
    // A tagged refusal is classified by its text; failures without a tagged answer are classified
    // by kind below.
    if (answer) return std::unexpected(classify_sign_in_refusal(answer->text));
    switch (answer.error().kind) {
        case ClientFailure::io:
        case ClientFailure::too_large:
            return std::unexpected(unreachable());
        case ClientFailure::protocol:
        case ClientFailure::argument:
            break;
    }
    return std::unexpected(core::app_error_new("MAIL_SIGN_IN_FAILED"));
}

core::Result<ImapSession> imap_connect_and_login(std::string_view host, std::uint16_t port,
                                                 std::string_view user,
                                                 const ImapCredential& credential,
                                                 const ImapOptions& options, const Cancel& cancel) {
    auto stream = imap_connect_tls(host, port, options, cancel);
    if (!stream) return std::unexpected(stream.error());
    return imap_login(std::move(*stream), user, credential, options, cancel);
}

core::Result<void> imap_open_inbox(std::string_view host, std::uint16_t port, std::string_view user,
                                   const ImapCredential& credential, const ProgressSink& progress,
                                   const ImapOptions& options, const Cancel& cancel) {
    // Each stage is reported before it starts, so a failure can be tied to the last stage
    // reported.
    report(progress, ConnectStage::connecting);
    auto stream = imap_connect_tls(host, port, options, cancel);
    if (!stream) return std::unexpected(stream.error());

    report(progress, ConnectStage::signing_in);
    auto session = imap_login(std::move(*stream), user, credential, options, cancel);
    if (!session) return std::unexpected(session.error());

    report(progress, ConnectStage::opening_inbox);
    auto selected = session->select("INBOX");
    if (!selected) {
        // Closed without LOGOUT.
        session->client().close();
        if (selected.error().kind == ImapCommandError::Kind::lost) {
            return std::unexpected(unreachable());
        }
        return std::unexpected(core::app_error_new("MAIL_INBOX_UNAVAILABLE"));
    }
    // Only the successful path sends LOGOUT.
    session->logout();
    return {};
}

core::Result<HeaderScan> imap_fetch_headers(std::string_view host, std::uint16_t port,
                                            std::string_view user, const ImapCredential& credential,
                                            std::optional<std::uint32_t> uid_validity,
                                            std::optional<std::uint32_t> last_uid,
                                            const ImapOptions& options, const Cancel& cancel) {
    auto session = imap_connect_and_login(host, port, user, credential, options, cancel);
    if (!session) return std::unexpected(session.error());
    const auto now = options.clock();
    const std::int64_t scan_time =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

    // Whatever happens from here on, the session ends with LOGOUT.
    const auto finish = [&session](core::Result<HeaderScan> result) {
        session->logout();
        return result;
    };

    auto selected = session->select("INBOX");
    if (!selected) {
        if (selected.error().kind == ImapCommandError::Kind::lost) {
            return finish(std::unexpected(unreachable()));
        }
        return finish(std::unexpected(core::app_error_new("MAIL_INBOX_UNAVAILABLE")));
    }

    HeaderScan scan;
    scan.uid_validity = selected->uid_validity;
    // The scan resumes from `last_uid` only when one exists and UIDVALIDITY is unchanged;
    // otherwise the date window is searched and `first` is 0, so every UID is accepted.
    const bool incremental = last_uid.has_value() && uid_validity == selected->uid_validity;
    const std::string criteria =
        incremental ? uid_search_criteria(*last_uid) : date_search_criteria(now);
    // "n:*" always matches the highest UID, even one below n: a mailbox without new mail would
    // otherwise have its newest message read again on every check.
    const std::uint32_t first = incremental ? std::max(*last_uid, *last_uid + 1) : 0;
    HighestUids newest(kMaxScanMessages);
    auto found = session->uid_search(criteria, search_budget(selected->exists),
                                     [&newest, first](std::uint32_t uid) {
                                         if (uid >= first) newest.add(uid);
                                     });
    // Any search failure, including a refusal, is reported as an unreachable server.
    if (!found) return finish(std::unexpected(unreachable()));
    // On an incremental scan the position starts at the old `last_uid`, so it never moves back,
    // even when nothing is fetched.
    if (incremental) scan.last_uid = last_uid;
    const std::vector<std::uint32_t> uids = newest.ascending();

    for (std::size_t start = 0; start < uids.size(); start += kFetchChunk) {
        const std::size_t end = std::min(uids.size(), start + kFetchChunk);
        const std::span<const std::uint32_t> chunk(uids.data() + start, end - start);
        std::string set;
        // Eleven bytes per UID: up to ten digits and a comma.
        set.reserve(chunk.size() * 11);
        for (std::uint32_t uid : chunk) {
            if (!set.empty()) set.push_back(',');
            set.append(std::to_string(uid));
        }
        // Indexed like `chunk`, so a duplicate answer is detected by position.
        std::vector<bool> answered(chunk.size(), false);
        auto on_fetch = [&](const Response& response) {
            // Only the answers to this FETCH count: the server may also report changes to other
            // messages (flags, from another client), which must not move the scan position. A
            // message answered twice counts once.
            const imap::Value* uid_item = imap::fetch_item(response, "UID");
            const imap::Value* header = imap::fetch_item(response, "RFC822.HEADER");
            const auto uid = uid_item ? uid_item->number() : std::nullopt;
            if (!uid || !header) return;
            // A binary search over the ascending chunk; a UID outside it is ignored.
            const auto at = std::lower_bound(chunk.begin(), chunk.end(), *uid);
            if (at == chunk.end() || *at != *uid) return;
            const auto index = static_cast<std::size_t>(at - chunk.begin());
            if (answered[index]) return;
            answered[index] = true;
            ++scan.messages;
            if (!scan.last_uid || *uid > *scan.last_uid) scan.last_uid = uid;
            // A block that was too long to keep (a huge recipient list) is skipped: counted, the
            // position moved past it, no summary.
            if (header->kind != imap::Value::Kind::string || header->cut) return;
            if (auto summary = summarize_header(header->text, scan_time)) {
                scan.headers.push_back(std::move(*summary));
            }
        };
        // In skip mode a header block longer than `max_header_literal` is read and dropped, and it
        // arrives with `cut` set.
        const imap::ReaderLimits limits = header_fetch_limits(
            session->limits(), chunk.size(), options.max_header_literal, imap::LongLiteral::skip);
        auto fetched = session->uid_fetch(set, "(UID RFC822.HEADER)", limits, on_fetch);
        // A failed chunk discards the whole scan, including the chunks already fetched.
        if (!fetched) return finish(std::unexpected(unreachable()));
    }
    return finish(std::move(scan));
}

// The sessions are taken by value, and each one gets LOGOUT and a close in turn.
void imap_logout_all(std::vector<ImapSession> sessions) {
    for (ImapSession& session : sessions) session.logout();
}

}  // namespace lumarth::mail
