#include "mail/inbox/inbox.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <cctype>
#include <chrono>
#include <limits>
#include <optional>
#include <set>

#include "api/client.h"
#include "mail/check.h"
#include "mail/clock.h"
#include "mail/imap/job.h"
#include "mail/inbox/classification.h"
#include "mail/oauth.h"
#include "mail/render/mime.h"
#include "mail/store.h"

namespace lumarth::mail {

using core::app_error_new;
using core::AppError;
using core::Json;
using core::Result;

namespace {

constexpr std::uint64_t kMessageCacheWeight = 25'165'824;  // 24 MiB
constexpr std::size_t kMessageCacheEntries = 30;
constexpr std::size_t kPageCacheEntries = 20;
constexpr auto kPageLife = std::chrono::seconds(60);
constexpr auto kMessageLife = std::chrono::seconds(900);

struct PageKey {
    std::string mailbox_id;
    std::optional<std::uint32_t> before_uid;
    std::uint32_t limit = 0;
    bool operator==(const PageKey&) const = default;
};

struct MessageKey {
    std::string mailbox_id;
    std::uint32_t uid = 0;
    bool operator==(const MessageKey&) const = default;
    auto operator<=>(const MessageKey&) const = default;
};

// A rendering on the blocking pool, known to the inbox until it has ended: a message is never
// rendered twice at once, and a read that gives up on its rendering answers once it has ended.
class Rendering {
public:
    // Called by the job as its last act.
    void end() {
        std::vector<std::shared_ptr<OneShot<bool>>> waiting;
        {
            std::lock_guard guard(mutex_);
            ended_ = true;
            waiting.swap(waiting_);
        }
        for (auto& shot : waiting) shot->deliver(true);
    }

    // Waits at most `timeout` for the end; true once it has ended.
    runtime::Task<bool> ended(std::chrono::milliseconds timeout) {
        auto shot = OneShot<bool>::make();
        {
            std::lock_guard guard(mutex_);
            if (ended_) co_return true;
            waiting_.push_back(shot);
        }
        co_return co_await shot->wait(timeout) == OneShot<bool>::End::value;
    }

private:
    std::mutex mutex_;
    bool ended_ = false;
    std::vector<std::shared_ptr<OneShot<bool>>> waiting_;
};

// A rendering asked to stop ends within milliseconds, at its next look at the stop; only a step
// that cannot look (the MIME parse, a tree builder's last pass) keeps it longer, and never this
// long. The read that gave up answers once it has ended, so that nothing of it runs on unseen.
constexpr auto kRenderingStopWait = std::chrono::seconds(5);

struct IdleSession {
    ImapSession session;
    Instant put_back;
};

AppError unreachable() {
    AppError e = app_error_new("MAIL_SERVER_UNREACHABLE");
    e.retryable = true;
    return e;
}

// A lost connection is worth another try; a refusal, an answer the program cannot read, or one
// past its limits (the server would only send it again) is not.
AppError imap_error_to_app(const ImapCommandError& error) {
    if (error.kind == ImapCommandError::Kind::lost && !error.too_large) return unreachable();
    return app_error_new("MAIL_INBOX_UNAVAILABLE");
}

bool keeps_session(const AppError& error) {
    return error.code == "MAIL_MESSAGE_GONE" || error.code == "MAIL_MESSAGE_TOO_LARGE";
}

bool aged(Instant put_back, Instant now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - put_back) >= kIdleSessionLife;
}

std::string page_id_new() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0f]);
    }
    return id;
}

std::uint64_t message_weight(const CachedMessage& cached) {
    std::uint64_t weight = 1024 + cached.message.text.size();
    for (const auto& link : cached.message.links) {
        weight += link.text.size() + link.href.size() + 64;
    }
    if (cached.view_document) weight += cached.view_document->size();
    weight += 128 * static_cast<std::uint64_t>(cached.message.attachments.size());
    return weight;
}

Json address_json(const MessageAddress& a) {
    Json out = Json::object();
    out["name"] = a.name ? Json(*a.name) : Json(nullptr);
    out["address"] = a.address;
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool attachment_type(std::string_view content_type) {
    std::string_view value = content_type.substr(0, content_type.find(';'));
    const std::string type = lower(trim(value));
    const auto slash = type.find('/');
    const std::string major = lower(trim(type.substr(0, slash)));
    const std::string minor = slash == std::string::npos ? "" : lower(trim(type.substr(slash + 1)));
    if (major == "image" || major == "audio" || major == "video" || major == "application") {
        return true;
    }
    return major == "multipart" && minor == "mixed";
}

// The value of the last field called `name` in a header block, unfolded; none without one.
std::optional<std::string> last_field(std::string_view block, std::string_view name) {
    std::optional<std::string> found;
    bool in_found = false;  // the current field is the one looked for: continuations extend it
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the end of the header block
        if (line.front() == ' ' || line.front() == '\t') {
            if (in_found) found->append(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        in_found = colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == name;
        if (in_found) found.emplace(line.substr(colon + 1));
    }
    return found;
}

// The complete fields at the start of a header block that was cut: up to the last line end that
// a new field follows, so no field is read half.
std::string_view complete_fields(std::string_view block) {
    for (std::size_t at = block.size(); at > 0; --at) {
        const std::size_t lf = at - 1;
        if (block[lf] != '\n' || lf + 1 >= block.size()) continue;
        const char next = block[lf + 1];
        if (next != ' ' && next != '\t') return block.substr(0, lf + 1);
    }
    return {};
}

const imap::Value* header_fields_item(const imap::Response& fetch) {
    const auto& items = fetch.fetch.items;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].kind != imap::Value::Kind::atom) continue;
        if (lower(items[i].text).starts_with("body[header.fields")) return &items[i + 1];
    }
    return nullptr;
}

}  // namespace

// ---- records -----------------------------------------------------------------------------------

Json to_json(const InboxListItem& item) {
    Json out = Json::object();
    out["uid"] = item.uid;
    out["from"] = address_json(item.from);
    out["to"] = item.to ? address_json(*item.to) : Json(nullptr);
    out["subject"] = item.subject;
    out["date"] = item.date ? Json(*item.date) : Json(nullptr);
    out["size"] = item.size;
    out["hasAttachments"] = item.has_attachments;
    out["listUnsubscribe"] = item.list_unsubscribe;
    out["seen"] = item.seen;
    return out;
}

Json to_json(const InboxPage& page) {
    Json out = Json::object();
    Json messages = Json::array();
    for (const auto& item : page.messages) messages.push_back(to_json(item));
    out["messages"] = std::move(messages);
    out["hasMore"] = page.has_more;
    out["total"] = page.total;
    return out;
}

std::uint32_t clamp_page_limit(std::optional<std::uint32_t> limit) {
    if (!limit) return kDefaultPageLimit;
    return std::clamp<std::uint32_t>(*limit, 1, kMaxPageLimit);
}

UidPage uid_page(const std::vector<std::uint32_t>& ascending,
                 std::optional<std::uint32_t> before_uid, std::uint32_t limit) {
    const std::size_t n =
        before_uid ? static_cast<std::size_t>(
                         std::lower_bound(ascending.begin(), ascending.end(), *before_uid) -
                         ascending.begin())
                   : ascending.size();
    const std::size_t take = std::min<std::size_t>(n, limit);
    UidPage page;
    page.uids.assign(ascending.begin() + static_cast<std::ptrdiff_t>(n - take),
                     ascending.begin() + static_cast<std::ptrdiff_t>(n));
    page.has_more = n > limit;
    return page;
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
    // " 7-Jul-1996 02:44:25 -0700" (the day may be space-padded)
    text = trim(text);
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    unsigned day = 0, hour = 0, minute = 0, second = 0;
    int year = 0;
    char month[4] = {};
    char sign = 0;
    unsigned zone = 0;
    const std::string copy(text);
    int used = 0;
    if (std::sscanf(copy.c_str(), "%2u-%3c-%4d %2u:%2u:%2u %c%4u%n", &day, month, &year, &hour,
                    &minute, &second, &sign, &zone, &used) != 8 ||
        static_cast<std::size_t>(used) != copy.size()) {
        return std::nullopt;
    }
    if (sign != '+' && sign != '-') return std::nullopt;
    const std::string name = lower(std::string_view(month, 3));
    const auto found = std::find(kMonths.begin(), kMonths.end(), name);
    if (found == kMonths.end()) return std::nullopt;
    const unsigned mon = static_cast<unsigned>(found - kMonths.begin()) + 1;
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(mon),
                                          std::chrono::day(day)};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60 || zone % 100 > 59) {
        return std::nullopt;
    }
    const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    const std::int64_t offset = (zone / 100) * 3600 + (zone % 100) * 60;
    return days * 86400 + hour * 3600 + minute * 60 + second - (sign == '+' ? offset : -offset);
}

std::optional<InboxListItem> list_item_from_fetch(const imap::Response& fetch) {
    const imap::Value* uid = imap::fetch_item(fetch, "UID");
    if (!uid || !uid->number()) return std::nullopt;
    InboxListItem item;
    item.uid = *uid->number();
    if (const imap::Value* flags = imap::fetch_item(fetch, "FLAGS");
        flags && flags->kind == imap::Value::Kind::list) {
        for (const auto& flag : flags->items) {
            if (flag.is_atom("\\Seen")) item.seen = true;
        }
    }
    if (const imap::Value* size = imap::fetch_item(fetch, "RFC822.SIZE")) {
        item.size = size->number().value_or(0);
    }
    std::optional<std::int64_t> internal;
    if (const imap::Value* date = imap::fetch_item(fetch, "INTERNALDATE");
        date && date->kind == imap::Value::Kind::string) {
        internal = parse_internal_date(date->text);
    }
    std::optional<std::int64_t> header_date;
    const imap::Value* header = header_fields_item(fetch);
    std::optional<mime::Message> parsed;
    std::string_view block;
    if (header && header->kind == imap::Value::Kind::string) {
        // A block too long to keep whole (a huge recipient list) is listed with the fields that
        // were kept complete.
        block = header->cut ? complete_fields(header->text) : header->text;
    }
    if (!block.empty()) parsed = mime::parse_message(block);
    if (parsed) {
        if (const auto* from = parsed->last("From")) {
            auto all = mime::parse_addresses(from->raw);
            if (!all.empty()) {
                if (auto a = address_from(all.front().name, all.front().address)) item.from = *a;
            }
        }
        if (const auto* to = parsed->last("To")) {
            auto all = mime::parse_addresses(to->raw);
            if (!all.empty()) item.to = address_from(all.front().name, all.front().address);
        }
        if (const auto* subject = parsed->last("Subject")) {
            item.subject = clean_header_text(subject->value);
        }
        if (const auto* date = parsed->last("Date")) header_date = mime::parse_date(date->value);
        item.list_unsubscribe = parsed->last("List-Unsubscribe") != nullptr;
        // Read from the block itself: the MIME parser takes Content-Type as the body's and does
        // not list it among the message's header fields.
        if (auto type = last_field(block, "content-type")) {
            item.has_attachments = attachment_type(*type);
        }
    }
    if (internal) {
        item.date = rfc3339_from_unix_secs(*internal);
    } else if (header_date) {
        item.date = rfc3339_from_unix_secs(*header_date);
    }
    return item;
}

// ---- the state ---------------------------------------------------------------------------------

struct InboxInner {
    TtlCache<PageKey, InboxPage> pages{{kPageLife, kPageCacheEntries}};
    TtlCache<MessageKey, std::shared_ptr<const CachedMessage>> messages{
        {kMessageLife, kMessageCacheEntries, kMessageCacheWeight, true}};
    std::optional<std::string> account;
    std::optional<std::pair<Instant, std::shared_ptr<const InboxLookups>>> lookups;
    std::map<std::string, IdleSession, std::less<>> sessions;
    std::map<std::string, std::shared_ptr<const UidList>, std::less<>> uid_lists;
    std::uint64_t generation = 0;
    // Renderings running now, whatever the generation they started in (a clearing does not end
    // them; their results are not stored).
    std::map<MessageKey, std::shared_ptr<Rendering>> renderings;
};

class InboxState {
public:
    std::shared_ptr<MailStore> mail;
    std::shared_ptr<api::ApiClient> api;
    ConnectionOpener opener;
    InboxOptions options;

    std::mutex mutex;  // the inbox lock: bookkeeping only, never across IMAP work or an await
    InboxInner inner;

    runtime::Runtime& runtime() {
        return options.runtime ? *options.runtime : runtime::shared_runtime();
    }
    Instant now() const { return options.clock(); }
};

namespace {

using Sessions = std::vector<ImapSession>;

// Under the lock.
Sessions inbox_clear(InboxInner& inner) {
    ++inner.generation;
    inner.uid_lists.clear();
    inner.pages.clear();
    inner.messages.clear();
    inner.lookups.reset();
    Sessions out;
    for (auto& [id, idle] : inner.sessions) out.push_back(std::move(idle.session));
    inner.sessions.clear();
    return out;
}

// LOGOUT on the blocking pool; nobody waits for it.
void logout_in_background(InboxState& inbox, Sessions sessions) {
    if (sessions.empty()) return;
    auto shared = std::make_shared<Sessions>(std::move(sessions));
    inbox.runtime().blocking_pool().submit([shared] {
        // The limits of an idle session's last job have passed: the LOGOUT gets limits of its
        // own, so its answer is waited for (the session layer bounds that wait).
        for (ImapSession& session : *shared) session.set_cancel(Cancel{});
        imap_logout_all(std::move(*shared));
    });
}

std::optional<ImapSession> inbox_take_connection(InboxState& inbox, std::string_view mailbox_id) {
    Sessions stale;
    std::optional<ImapSession> taken;
    {
        std::lock_guard guard(inbox.mutex);
        auto found = inbox.inner.sessions.find(mailbox_id);
        if (found != inbox.inner.sessions.end()) {
            IdleSession idle = std::move(found->second);
            inbox.inner.sessions.erase(found);
            if (aged(idle.put_back, inbox.now())) {
                stale.push_back(std::move(idle.session));
            } else {
                taken.emplace(std::move(idle.session));
            }
        }
    }
    logout_in_background(inbox, std::move(stale));
    return taken;
}

void inbox_return_connection(InboxState& inbox, const std::string& mailbox_id, ImapSession session,
                             std::uint64_t generation) {
    Sessions out;
    {
        std::lock_guard guard(inbox.mutex);
        if (inbox.inner.generation != generation) {
            out.push_back(std::move(session));
        } else {
            auto found = inbox.inner.sessions.find(mailbox_id);
            if (found != inbox.inner.sessions.end()) {
                out.push_back(std::move(found->second.session));
                inbox.inner.sessions.erase(found);
            }
            inbox.inner.sessions.emplace(mailbox_id, IdleSession{std::move(session), inbox.now()});
        }
    }
    logout_in_background(inbox, std::move(out));
}

struct Resolved {
    LocalMailbox mailbox;
    std::uint64_t generation = 0;
};

runtime::Task<Result<Resolved>> inbox_resolve(InboxState& inbox, std::string mailbox_id) {
    Result<LocalMailbox> record = co_await inbox.mail->owned_mailbox(std::move(mailbox_id));
    if (!record) co_return std::unexpected(record.error());
    Sessions out;
    Resolved resolved{std::move(*record), 0};
    {
        std::lock_guard guard(inbox.mutex);
        if (inbox.inner.account != resolved.mailbox.owner) {
            inbox.inner.account = resolved.mailbox.owner;
            out = inbox_clear(inbox.inner);
        }
        resolved.generation = inbox.inner.generation;
    }
    logout_in_background(inbox, std::move(out));
    co_return resolved;
}

template <typename T>
using SessionJob = std::function<Result<T>(ImapSession&)>;

template <typename T>
struct JobReturn {
    Result<T> result;
    std::optional<ImapSession> session;  // kept for reuse
};

// Runs `job` on the blocking pool with exclusive use of `session`, within `timeout`. A job that
// its waiter gives up on keeps its session and closes it when it ends.
template <typename T>
runtime::Task<Result<T>> run_on_session(InboxState& inbox, ImapSession session, SessionJob<T> job,
                                        std::chrono::milliseconds timeout, std::string mailbox_id,
                                        std::uint64_t generation) {
    auto work = [session = std::move(session),
                 job = std::move(job)](const Cancel& cancel) mutable -> JobReturn<T> {
        session.set_cancel(cancel);
        JobReturn<T> out{job(session), std::nullopt};
        if (cancel.stop.stop_requested()) {
            session.client().close();  // nobody waits any more: the session goes with the job
            return out;
        }
        // A session that a refused answer closed (a body past the size ceiling) is no use to the
        // next command.
        if ((out.result || keeps_session(out.result.error())) && session.is_open()) {
            out.session.emplace(std::move(session));
        }
        return out;  // any other failure: closed without LOGOUT as it goes
    };
    auto outcome = co_await run_job(inbox.runtime(), timeout, std::move(work));
    if (outcome.timed_out) co_return std::unexpected(unreachable());
    if (!outcome.value) co_return std::unexpected(app_error_new("INTERNAL"));
    if (outcome.value->session) {
        inbox_return_connection(inbox, mailbox_id, std::move(*outcome.value->session), generation);
    }
    co_return std::move(outcome.value->result);
}

core::Result<ImapCredential> default_credential(InboxState& inbox, const LocalMailbox& mailbox) {
    auto secrets = inbox.api ? inbox.api->secret_store() : nullptr;
    if (!secrets) return std::unexpected(app_error_new("INTERNAL"));
    return oauth_refresh_access(*inbox.mail, *secrets, mailbox, oauth_build_config());
}

// The time a command has left before its deadline; none left is the command's time-out.
std::optional<std::chrono::milliseconds> time_left(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    return left;
}

// The command's time-out holds for all of it: the attempt on an idle session, the fresh sign-in
// and the attempt on the fresh session share one deadline. An idle session the server dropped
// fails at once and leaves the fresh attempt nearly all of it; a server that keeps the first
// attempt busy until the time-out gets no second one.
template <typename T>
runtime::Task<Result<T>> inbox_run_job(std::shared_ptr<InboxState> inbox, Resolved resolved,
                                       std::chrono::milliseconds timeout, SessionJob<T> job) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string& id = resolved.mailbox.id;
    if (auto idle = inbox_take_connection(*inbox, id)) {
        Result<T> reused = co_await run_on_session<T>(*inbox, std::move(*idle), job, timeout, id,
                                                      resolved.generation);
        if (reused || !reused.error().retryable) co_return reused;
    }
    auto credential_job = [inbox, mailbox = resolved.mailbox]() -> Result<ImapCredential> {
        if (inbox->options.credential) return inbox->options.credential(mailbox);
        return default_credential(*inbox, mailbox);
    };
    Result<ImapCredential> credential =
        co_await inbox->runtime().blocking(std::move(credential_job));
    if (!credential) co_return std::unexpected(credential.error());
    auto open = [opener = inbox->opener, mailbox = resolved.mailbox,
                 credential = std::move(*credential),
                 options = inbox->options.imap](const Cancel& cancel) -> Result<ImapSession> {
        return opener(mailbox, credential, options, cancel);
    };
    auto left = time_left(deadline);
    if (!left) co_return std::unexpected(unreachable());
    auto opened = co_await run_job(inbox->runtime(), *left, std::move(open));
    if (opened.timed_out) co_return std::unexpected(unreachable());
    if (!opened.value) co_return std::unexpected(app_error_new("INTERNAL"));
    if (!*opened.value) co_return std::unexpected(opened.value->error());
    left = time_left(deadline);
    if (!left) {  // signed in too late for this command: the session waits for the next one
        inbox_return_connection(*inbox, id, std::move(**opened.value), resolved.generation);
        co_return std::unexpected(unreachable());
    }
    co_return co_await run_on_session<T>(*inbox, std::move(**opened.value), std::move(job), *left,
                                         id, resolved.generation);
}

// The most messages an INBOX may hold for the list (16 777 216: 64 MiB of UIDs), and how many
// may arrive while it is searched.
constexpr std::uint32_t kMaxInboxMessages = std::uint32_t{1} << 24;
constexpr std::size_t kArrivingMessages = 4096;

// The distinct UIDs of a SEARCH answer, ascending, at most `limit` of them. Servers answer in
// ascending order, so the list grows in order; repeats or disorder are sorted out whenever the
// list has doubled since, so a server that repeats itself cannot grow it past twice the limit.
class UidCollector {
public:
    explicit UidCollector(std::size_t limit) : limit_(limit) {}

    void add(std::uint32_t uid) {
        if (over_) return;
        if (!uids_.empty() && uid <= uids_.back()) ordered_ = false;
        uids_.push_back(uid);
        if (uids_.size() >= next_tidy_ || (ordered_ && uids_.size() > limit_)) tidy();
    }

    // None when the answer held more than `limit` distinct UIDs.
    std::optional<std::vector<std::uint32_t>> take() {
        tidy();
        if (over_) return std::nullopt;
        return std::move(uids_);
    }

private:
    void tidy() {
        if (!ordered_) {
            std::sort(uids_.begin(), uids_.end());
            uids_.erase(std::unique(uids_.begin(), uids_.end()), uids_.end());
            ordered_ = true;
        }
        if (uids_.size() > limit_) {
            over_ = true;
            uids_ = {};
        }
        next_tidy_ = std::max<std::size_t>(2 * uids_.size(), 4096);
    }

    std::size_t limit_;
    std::vector<std::uint32_t> uids_;
    bool ordered_ = true;
    bool over_ = false;
    std::size_t next_tidy_ = 4096;
};

struct ListResult {
    InboxPage page;
    std::shared_ptr<const UidList> uids;
};

Result<ListResult> list_job(ImapSession& session, std::shared_ptr<const UidList> known,
                            std::optional<std::uint32_t> before_uid, std::uint32_t limit) {
    auto status = session.examine("INBOX");
    if (!status) return std::unexpected(imap_error_to_app(status.error()));
    ListResult out;
    if (known && known->status.uid_validity == status->uid_validity &&
        known->status.exists == status->exists && known->status.uid_next == status->uid_next) {
        out.uids = known;
    } else {
        auto fresh = std::make_shared<UidList>();
        fresh->status = *status;
        if (status->exists.value_or(0) != 0) {
            const std::uint32_t exists = std::min(*status->exists, kMaxInboxMessages);
            UidCollector collector(std::size_t{exists} + kArrivingMessages);
            auto found =
                session.uid_search("ALL", search_budget(exists),
                                   [&collector](std::uint32_t uid) { collector.add(uid); });
            if (!found) return std::unexpected(imap_error_to_app(found.error()));
            auto uids = collector.take();
            // More distinct UIDs than messages: not an answer the list can stand on.
            if (!uids) return std::unexpected(app_error_new("MAIL_INBOX_UNAVAILABLE"));
            fresh->uids = std::move(*uids);
        }
        out.uids = std::move(fresh);
    }
    const auto& all = out.uids->uids;
    UidPage page = uid_page(all, before_uid, limit);
    out.page.has_more = page.has_more;
    out.page.total = static_cast<std::uint32_t>(
        std::min<std::size_t>(all.size(), std::numeric_limits<std::uint32_t>::max()));
    if (page.uids.empty()) return out;
    std::string set;
    for (std::uint32_t uid : page.uids) {
        if (!set.empty()) set.push_back(',');
        set.append(std::to_string(uid));
    }
    const std::set<std::uint32_t> wanted(page.uids.begin(), page.uids.end());
    std::map<std::uint32_t, InboxListItem> items;  // one per UID, however often the server repeats
    auto on_fetch = [&](const imap::Response& response) {
        auto item = list_item_from_fetch(response);
        if (!item || !wanted.contains(item->uid) || items.contains(item->uid)) return;
        items.emplace(item->uid, std::move(*item));
    };
    const imap::ReaderLimits limits =
        header_fetch_limits(session.limits(), page.uids.size(), imap::kMiB, imap::LongLiteral::cut);
    auto fetched = session.uid_fetch(set,
                                     "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS "
                                     "(FROM TO SUBJECT DATE LIST-UNSUBSCRIBE CONTENT-TYPE)])",
                                     limits, on_fetch);
    if (!fetched) return std::unexpected(imap_error_to_app(fetched.error()));
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        out.page.messages.push_back(std::move(it->second));
    }
    return out;
}

// The message's bytes, where they lie in the buffer the session read the response into.
Result<imap::TakenBytes> fetch_job(ImapSession& session, std::uint32_t uid) {
    auto status = session.examine("INBOX");
    if (!status) return std::unexpected(imap_error_to_app(status.error()));
    const std::string set = std::to_string(uid);
    bool seen = false;
    std::optional<std::uint32_t> size;
    auto on_size = [&](const imap::Response& response) {
        const imap::Value* got = imap::fetch_item(response, "UID");
        if (!got || got->number() != uid || seen) return;
        seen = true;
        if (const imap::Value* s = imap::fetch_item(response, "RFC822.SIZE")) size = s->number();
    };
    auto sized = session.uid_fetch(set, "(UID RFC822.SIZE)", session.limits(), on_size);
    if (!sized) return std::unexpected(imap_error_to_app(sized.error()));
    if (!seen) return std::unexpected(app_error_new("MAIL_MESSAGE_GONE"));
    if (size && *size > kMaxMessageBytes) {
        return std::unexpected(app_error_new("MAIL_MESSAGE_TOO_LARGE"));
    }
    std::optional<imap::TakenBytes> body;
    auto on_body = [&](const imap::Response& response) {
        const imap::Value* got = imap::fetch_item(response, "UID");
        if (!got || got->number() != uid || body) return;
        const imap::Value* value = imap::fetch_item(response, "BODY[]");
        // The literal's buffer itself holds the body: a message is never held twice.
        body.emplace(value && value->kind == imap::Value::Kind::string
                         ? imap::take_bytes(response, *value)
                         : imap::TakenBytes{});
    };
    // The literal is bounded by the same ceiling: a server that announces more than it said is
    // refused before the message is read whole.
    imap::ReaderLimits limits = session.limits();
    limits.max_literal = kMaxMessageBytes;
    limits.max_literals = kMaxMessageBytes;
    limits.max_command = kMaxBodyLiteral + 4 * imap::kMiB;
    auto fetched = session.uid_fetch(set, "(UID BODY.PEEK[])", limits, on_body);
    if (!fetched) {
        if (fetched.error().too_large) {
            return std::unexpected(app_error_new("MAIL_MESSAGE_TOO_LARGE"));
        }
        return std::unexpected(imap_error_to_app(fetched.error()));
    }
    if (!body || body->size == 0) return std::unexpected(app_error_new("MAIL_MESSAGE_GONE"));
    return std::move(*body);
}

// The aliases of a "canary.aliases.list" reply: trimmed, lower-cased address to label.
std::map<std::string, std::string> alias_map(const Result<Json>& reply) {
    std::map<std::string, std::string> out;
    if (!reply || !reply->is_object()) return out;
    auto found = reply->find("aliases");
    if (found == reply->end() || !found->is_array()) return out;
    for (const auto& element : *found) {
        if (!element.is_object()) continue;
        auto address = element.find("address");
        auto label = element.find("label");
        if (address == element.end() || label == element.end() || !address->is_string() ||
            !label->is_string()) {
            continue;
        }
        out[lower(trim(address->get_ref<const std::string&>()))] = label->get<std::string>();
    }
    return out;
}

runtime::Task<std::shared_ptr<const InboxLookups>> inbox_lookups(InboxState& inbox,
                                                                 std::uint64_t generation) {
    {
        std::lock_guard guard(inbox.mutex);
        if (inbox.inner.lookups && std::chrono::duration_cast<std::chrono::seconds>(
                                       inbox.now() - inbox.inner.lookups->first) < kLookupsLife) {
            co_return inbox.inner.lookups->second;
        }
    }
    auto fresh = std::make_shared<InboxLookups>();
    fresh->broker_domains = co_await fetch_broker_domains(*inbox.api);
    api::RouteCall call("canary.aliases.list");
    Result<Json> aliases = co_await inbox.api->call_route(std::move(call));
    fresh->aliases = alias_map(aliases);
    std::shared_ptr<const InboxLookups> shared = std::move(fresh);
    {
        std::lock_guard guard(inbox.mutex);
        // The aliases are the account's own: none of another account's stay after a switch.
        if (inbox.inner.generation == generation) inbox.inner.lookups.emplace(inbox.now(), shared);
    }
    co_return shared;
}

}  // namespace

std::shared_ptr<InboxState> inbox_state_new(std::shared_ptr<MailStore> mail,
                                            std::shared_ptr<api::ApiClient> api,
                                            ConnectionOpener opener, InboxOptions options) {
    auto state = std::make_shared<InboxState>();
    state->mail = std::move(mail);
    state->api = std::move(api);
    if (!opener) {
        opener = [](const LocalMailbox& m, const ImapCredential& credential, const ImapOptions& o,
                    const Cancel& cancel) {
            return imap_connect_and_login(m.host, m.port, m.address, credential, o, cancel);
        };
    }
    if (!options.classify) options.classify = inbox_sender_classifier();
    state->opener = std::move(opener);
    state->options = std::move(options);
    return state;
}

runtime::Task<Result<Json>> mail_inbox_mailboxes(std::shared_ptr<InboxState> inbox) {
    Result<std::string> account = co_await inbox->mail->fetch_current_account();
    if (!account) co_return std::unexpected(account.error());
    Json out = Json::array();
    for (const auto& m : inbox->mail->mailboxes_for_current_account()) {
        Json ref = Json::object();
        ref["id"] = m.id;
        ref["address"] = m.address;
        ref["provider"] = m.provider;
        out.push_back(std::move(ref));
    }
    co_return out;
}

runtime::Task<Result<Json>> mail_inbox_list(std::shared_ptr<InboxState> inbox,
                                            std::string mailbox_id,
                                            std::optional<std::uint32_t> before_uid,
                                            std::optional<std::uint32_t> limit_arg) {
    const std::uint32_t limit = clamp_page_limit(limit_arg);
    Result<Resolved> resolved = co_await inbox_resolve(*inbox, std::move(mailbox_id));
    if (!resolved) co_return std::unexpected(resolved.error());
    const PageKey key{resolved->mailbox.id, before_uid, limit};
    std::shared_ptr<const UidList> known;
    {
        std::lock_guard guard(inbox->mutex);
        if (auto hit = inbox->inner.pages.get(key, inbox->now())) co_return to_json(*hit);
        auto found = inbox->inner.uid_lists.find(key.mailbox_id);
        if (found != inbox->inner.uid_lists.end()) known = found->second;
    }
    SessionJob<ListResult> job = [known, before_uid, limit](ImapSession& session) {
        return list_job(session, known, before_uid, limit);
    };
    const std::uint64_t generation = resolved->generation;
    Result<ListResult> listed = co_await inbox_run_job<ListResult>(
        inbox, std::move(*resolved), inbox->options.list_timeout, std::move(job));
    if (!listed) co_return std::unexpected(listed.error());
    {
        std::lock_guard guard(inbox->mutex);
        if (inbox->inner.generation == generation) {
            inbox->inner.uid_lists[key.mailbox_id] = listed->uids;
            inbox->inner.pages.put(key, listed->page, 0, inbox->now());
        }
    }
    co_return to_json(listed->page);
}

runtime::Task<Result<Json>> mail_inbox_read(std::shared_ptr<InboxState> inbox,
                                            std::string mailbox_id, std::uint32_t uid) {
    Result<Resolved> resolved = co_await inbox_resolve(*inbox, std::move(mailbox_id));
    if (!resolved) co_return std::unexpected(resolved.error());
    const MessageKey key{resolved->mailbox.id, uid};
    {
        std::lock_guard guard(inbox->mutex);
        if (auto hit = inbox->inner.messages.get(key, inbox->now())) {
            co_return to_json((*hit)->message);
        }
    }
    // No message has the UID 0; the server would only refuse the command as malformed.
    if (uid == 0) co_return std::unexpected(app_error_new("MAIL_MESSAGE_GONE"));
    const std::uint64_t generation = resolved->generation;
    SessionJob<imap::TakenBytes> job = [uid](ImapSession& session) {
        return fetch_job(session, uid);
    };
    Result<imap::TakenBytes> raw = co_await inbox_run_job<imap::TakenBytes>(
        inbox, std::move(*resolved), inbox->options.read_timeout, std::move(job));
    if (!raw) co_return std::unexpected(raw.error());

    std::shared_ptr<const InboxLookups> lookups = co_await inbox_lookups(*inbox, generation);

    // A rendering of this message that is still running is waited for, never run beside: it is
    // another read's (whose result the cache then holds) or one given up on, ending.
    const auto deadline = std::chrono::steady_clock::now() + inbox->options.render_timeout;
    auto rendering = std::make_shared<Rendering>();
    while (true) {
        std::shared_ptr<Rendering> running;
        {
            std::lock_guard guard(inbox->mutex);
            if (auto hit = inbox->inner.messages.get(key, inbox->now())) {
                co_return to_json((*hit)->message);
            }
            auto found = inbox->inner.renderings.find(key);
            if (found == inbox->inner.renderings.end()) {
                inbox->inner.renderings.emplace(key, rendering);
                break;
            }
            running = found->second;
        }
        auto left = time_left(deadline);
        if (!left || !co_await running->ended(*left)) {
            co_return std::unexpected(app_error_new("INTERNAL"));
        }
    }

    // The job stores its own result, so that a read waiting for it finds it in the cache; a
    // rendering nobody waits for any more stops and stores nothing. Its time-out says nothing
    // about the server, and a message that took that long would take as long again: the error
    // is the program's own, not worth retrying.
    auto render = [inbox, key, generation, rendering,
                   raw = std::make_shared<imap::TakenBytes>(std::move(*raw)), lookups,
                   classify = inbox->options.classify](
                      const Cancel& cancel) -> std::optional<std::shared_ptr<const CachedMessage>> {
        struct Ends {
            InboxState& inbox;
            const MessageKey& key;
            Rendering& rendering;
            ~Ends() {
                {
                    std::lock_guard guard(inbox.mutex);
                    auto found = inbox.inner.renderings.find(key);
                    if (found != inbox.inner.renderings.end() && found->second.get() == &rendering)
                        inbox.inner.renderings.erase(found);
                }
                rendering.end();
            }
        } ends{*inbox, key, *rendering};
        if (cancel.stop.stop_requested()) return std::nullopt;
        std::optional<CachedMessage> cached =
            render_message(key.mailbox_id, key.uid, raw->view(), *lookups, classify, cancel.stop);
        if (cancel.stop.stop_requested()) return std::nullopt;
        if (!cached) return std::shared_ptr<const CachedMessage>();
        if (cached->view_document) {
            cached->page_id = page_id_new();
            cached->message.frame_url = std::string(kFrameUrlPrefix) + *cached->page_id;
        } else {
            cached->page_id.reset();
            cached->message.frame_url.reset();
        }
        const std::uint64_t weight = message_weight(*cached);
        auto shared = std::make_shared<const CachedMessage>(std::move(*cached));
        std::lock_guard guard(inbox->mutex);
        if (inbox->inner.generation == generation) {
            inbox->inner.messages.put(key, shared, weight, inbox->now());
        }
        return shared;
    };
    auto left = time_left(deadline);
    auto rendered = co_await run_job(inbox->runtime(), left.value_or(std::chrono::milliseconds(1)),
                                     std::move(render));
    if (rendered.timed_out) {
        // Asked to stop by now: the answer waits until it has.
        co_await rendering->ended(kRenderingStopWait);
        co_return std::unexpected(app_error_new("INTERNAL"));
    }
    if (!rendered.value || !*rendered.value) co_return std::unexpected(app_error_new("INTERNAL"));
    if (!**rendered.value) co_return std::unexpected(app_error_new("MAIL_MESSAGE_GONE"));
    co_return to_json((**rendered.value)->message);
}

void mail_inbox_close(InboxState& inbox) {
    Sessions out;
    {
        std::lock_guard guard(inbox.mutex);
        out = inbox_clear(inbox.inner);
    }
    logout_in_background(inbox, std::move(out));
}

void inbox_sweep(InboxState& inbox) {
    const std::optional<std::string> current = inbox.mail->current_account_id();
    Sessions out;
    {
        std::lock_guard guard(inbox.mutex);
        InboxInner& inner = inbox.inner;
        const Instant now = inbox.now();
        if (!inner.account || (current && *current == *inner.account)) {
            inner.messages.expire(now);
            inner.pages.expire(now);
            for (auto it = inner.sessions.begin(); it != inner.sessions.end();) {
                if (aged(it->second.put_back, now)) {
                    out.push_back(std::move(it->second.session));
                    it = inner.sessions.erase(it);
                } else {
                    ++it;
                }
            }
        } else {
            inner.account.reset();
            out = inbox_clear(inner);
        }
    }
    logout_in_background(inbox, std::move(out));
}

runtime::Task<void> inbox_sweep_loop(std::shared_ptr<InboxState> inbox) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        timer.expires_after(kSweepInterval);
        std::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        inbox_sweep(*inbox);
    }
}

std::shared_ptr<const std::string> mail_view_take_page(InboxState& inbox,
                                                       std::string_view page_id) {
    std::lock_guard guard(inbox.mutex);
    auto found = inbox.inner.messages.find_renewed(
        [&](const std::shared_ptr<const CachedMessage>& m) { return m->page_id == page_id; },
        inbox.now());
    if (!found) return nullptr;
    return (*found)->view_document;
}

InboxCounts inbox_counts(InboxState& inbox) {
    std::lock_guard guard(inbox.mutex);
    return InboxCounts{inbox.inner.pages.size(),        inbox.inner.messages.size(),
                       inbox.inner.sessions.size(),     inbox.inner.uid_lists.size(),
                       inbox.inner.lookups.has_value(), inbox.inner.account,
                       inbox.inner.generation,          inbox.inner.renderings.size()};
}

}  // namespace lumarth::mail
