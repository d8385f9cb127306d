#include "mail/check.h"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <utility>

#include "api/client.h"
#include "core/logging.h"
#include "mail/clock.h"
#include "mail/imap/job.h"
#include "mail/oauth.h"
#include "mail/store.h"

namespace lumarth::mail {
namespace {

using core::app_error_new;
using core::AppError;
using core::Json;
using core::Result;

runtime::Runtime& runtime_of(const MailCheckDeps& deps) {
    return deps.options.runtime ? *deps.options.runtime : runtime::shared_runtime();
}

// The position of a classification among the sort keys: kinds in declared order, and within
// security_alert its categories in declared order.
std::uint8_t rank_of(FindingKind kind, const std::optional<FindingCategory>& category) {
    switch (kind) {
        case FindingKind::account:
            return 0;
        case FindingKind::newsletter:
            return 1;
        case FindingKind::security_alert:
            return static_cast<std::uint8_t>(
                2 + static_cast<std::uint8_t>(category.value_or(FindingCategory{})));
        case FindingKind::broker:
            return 6;
    }
    return 0;
}

struct FindingKey {
    std::string domain;
    std::uint8_t rank = 0;
};

// Orders keys by domain bytes, then rank; also against a (view, rank) probe, so that looking up
// a finding that exists already copies nothing.
struct FindingOrder {
    using is_transparent = void;
    using Probe = std::pair<std::string_view, std::uint8_t>;
    static Probe probe(const FindingKey& k) { return {k.domain, k.rank}; }
    static const Probe& probe(const Probe& p) { return p; }
    bool operator()(const auto& a, const auto& b) const { return probe(a) < probe(b); }
};

runtime::Task<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// The upload of every chunk in order; the alerts of the replies summed. The first failure stops
// it.
runtime::Task<Result<std::uint64_t>> upload_findings(api::ApiClient& api,
                                                     const std::string& mailbox_id,
                                                     const std::vector<ScanFinding>& findings,
                                                     const MailCheckOptions& options) {
    std::uint64_t alerts = 0;
    std::size_t start = 0;
    do {
        const std::size_t end = std::min(findings.size(), start + kFindingsPerRequest);
        std::span<const ScanFinding> chunk(findings.data() + start, end - start);
        Json body = findings_upload_body(chunk, now_rfc3339(options.clock()));
        api::RouteCall call(std::string(kFindingsRoute), api::PathParams{{"id", mailbox_id}},
                            std::nullopt, std::move(body));
        Result<Json> reply = co_await api.call_route(std::move(call));
        if (!reply) co_return std::unexpected(reply.error());
        if (reply->is_object()) {
            auto found = reply->find("alerts");
            if (found != reply->end() && found->is_number_unsigned()) {
                alerts += found->get<std::uint64_t>();
            }
        }
        start = end;
    } while (start < findings.size());
    co_return alerts;
}

// Steps of one check after the lock is taken; every failure is returned as it is.
runtime::Task<Result<ScanSummary>> run_check(const MailCheckDeps& deps,
                                             const std::string& mailbox_id) {
    MailStore& store = *deps.store;
    runtime::Runtime& runtime = runtime_of(deps);

    Result<LocalMailbox> mailbox = co_await store.owned_mailbox(mailbox_id);
    if (!mailbox) co_return std::unexpected(mailbox.error());

    // The credential: keyring, and for OAuth mailboxes a token request.
    const LocalMailbox record = *mailbox;
    auto credential_job = [&deps, &store, &record]() -> Result<ImapCredential> {
        if (deps.options.credential) return deps.options.credential(store, record);
        return oauth_refresh_access(store, *deps.api->secret_store(), record, oauth_build_config());
    };
    Result<ImapCredential> credential = co_await runtime.blocking(std::move(credential_job));
    if (!credential) co_return std::unexpected(credential.error());

    const DomainSet brokers = co_await fetch_broker_domains(*deps.api);

    // The job owns copies of everything it uses: after a time-out it runs on alone until its
    // stop token ends it, and its result is dropped.
    auto scan_job = [host = record.host, port = record.port, address = record.address,
                     secret = std::move(*credential), uid_validity = record.uid_validity,
                     last_uid = record.last_uid, imap = deps.options.imap](const Cancel& cancel) {
        return imap_fetch_headers(host, port, address, secret, uid_validity, last_uid, imap,
                                  cancel);
    };
    JobOutcome<Result<HeaderScan>> scanned =
        co_await run_job(runtime, deps.options.scan_timeout, std::move(scan_job));
    if (scanned.timed_out) co_return std::unexpected(app_error_new("MAIL_CHECK_TIMEOUT"));
    if (!scanned.value) co_return std::unexpected(app_error_new("INTERNAL"));
    if (!*scanned.value) co_return std::unexpected(scanned.value->error());
    const HeaderScan& scan = **scanned.value;

    const std::vector<ScanFinding> findings = aggregate_findings(scan.headers, brokers);

    Result<std::uint64_t> alerts =
        co_await upload_findings(*deps.api, mailbox_id, findings, deps.options);
    if (!alerts) {
        AppError error = alerts.error();
        if (error.code == "NOT_FOUND") {
            // The service no longer knows the mailbox: forget it here too.
            auto forget = [&store, &mailbox_id] { return store.mail_forget(mailbox_id); };
            Result<void> forgotten = co_await runtime.blocking(std::move(forget));
            if (!forgotten) co_return std::unexpected(forgotten.error());
            core::log_info("mail.removed_elsewhere");
        }
        co_return std::unexpected(error);
    }

    // Only now, with every chunk accepted, does the scan position move.
    auto record_scan = [&store, &mailbox_id, &scan] {
        return store.mail_store_record_scan(mailbox_id, scan.uid_validity, scan.last_uid);
    };
    Result<void> recorded = co_await runtime.blocking(std::move(record_scan));
    if (!recorded) co_return std::unexpected(recorded.error());

    ScanSummary summary{scan.messages, findings.size(), *alerts};
    core::log_info("mail.checked", {{"messages", summary.messages},
                                    {"findings", summary.findings},
                                    {"alerts", summary.alerts}});
    co_return summary;
}

}  // namespace

Json scan_summary_to_json(const ScanSummary& summary) {
    Json out = Json::object();
    out["messages"] = summary.messages;
    out["findings"] = summary.findings;
    out["alerts"] = summary.alerts;
    return out;
}

std::vector<ScanFinding> aggregate_findings(const std::vector<HeaderSummary>& headers,
                                            const DomainSet& brokers) {
    std::map<FindingKey, ScanFinding, FindingOrder> found;
    for (const HeaderSummary& header : headers) {
        std::optional<ClassificationView> c = classify_mail_view(header, brokers);
        if (!c) continue;
        const FindingOrder::Probe key{c->domain, rank_of(c->kind, c->category)};
        auto at = found.find(key);
        if (at == found.end()) {
            ScanFinding finding{
                std::string(c->domain), c->kind, c->category, header.date, header.date, 1};
            found.emplace(FindingKey{std::string(c->domain), key.second}, std::move(finding));
            continue;
        }
        ScanFinding& finding = at->second;
        finding.first_seen_at = std::min(finding.first_seen_at, header.date);
        finding.last_seen_at = std::max(finding.last_seen_at, header.date);
        if (finding.count < UINT32_MAX) ++finding.count;
    }
    std::vector<ScanFinding> out;
    out.reserve(found.size());
    for (auto& [key, finding] : found) out.push_back(std::move(finding));
    return out;
}

Json scan_finding_to_json(const ScanFinding& finding) {
    // Members in ascending key order.
    Json out = Json::object();
    out["category"] =
        finding.category ? Json(std::string(finding_category_name(*finding.category))) : Json();
    out["count"] = finding.count;
    out["domain"] = finding.domain;
    out["firstSeenAt"] = rfc3339_from_unix_secs(finding.first_seen_at);
    out["kind"] = std::string(finding_kind_name(finding.kind));
    out["lastSeenAt"] = rfc3339_from_unix_secs(finding.last_seen_at);
    return out;
}

Json findings_upload_body(std::span<const ScanFinding> chunk, std::string scanned_at) {
    Json list = Json::array();
    for (const ScanFinding& finding : chunk) list.push_back(scan_finding_to_json(finding));
    Json body = Json::object();
    body["findings"] = std::move(list);
    body["scannedAt"] = std::move(scanned_at);
    return body;
}

std::string mail_check_message(std::string_view code) {
    if (code == "MAIL_IMAP_DISABLED") {
        return "IMAP access is switched off for this mailbox. Switch it on in your mail settings, "
               "then choose Reconnect.";
    }
    if (code == "MAIL_CHECK_TIMEOUT") {
        return "The mail server was too slow, so Lumarth stopped the check. It tries again later.";
    }
    if (code == "MAIL_SIGN_IN_FAILED") {
        return "Lumarth couldn\u2019t sign in. The password may have changed or access was "
               "removed. Connect the mailbox again.";
    }
    if (code == "MAIL_SIGN_IN_BLOCKED") {
        return "Your provider blocked the sign-in. Sign in on its website, confirm it was you, "
               "then choose Reconnect.";
    }
    if (code == "MAIL_TLS_UNAVAILABLE") {
        return "Lumarth couldn\u2019t open a secure connection to the mail server. It tries again "
               "later.";
    }
    if (code == "MAIL_INBOX_UNAVAILABLE")
        return "Lumarth signed in but couldn\u2019t open the inbox.";
    if (code == "MAIL_APP_PASSWORD_REQUIRED") {
        return "The provider now asks for an app password instead of your password. Choose "
               "Reconnect and use one.";
    }
    if (code == "MAIL_SERVER_UNREACHABLE" || code == "NETWORK_UNAVAILABLE") {
        return "The mail server didn\u2019t answer. Lumarth tries again later.";
    }
    return "The last check didn\u2019t finish. Lumarth tries again later.";
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    // date "T" time, seconds with an optional fraction, then "Z" or an offset.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t at = 19;
    if (text[at] == '.') {
        const std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
        offset = 0;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0, om = 0;
        if (!digits(text, at + 1, 2, oh) || text[at + 3] != ':' || !digits(text, at + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

bool scan_is_due(const std::optional<std::string>& last_scan_at,
                 std::chrono::system_clock::time_point now, int hours) {
    if (!last_scan_at) return true;
    const std::optional<std::int64_t> last = parse_rfc3339(*last_scan_at);
    if (!last) return true;
    const std::int64_t now_secs =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return now_secs - *last >= static_cast<std::int64_t>(hours) * 3600;
}

runtime::Task<DomainSet> fetch_broker_domains(api::ApiClient& api) {
    api::RouteCall call{std::string(kBrokersRoute)};
    Result<Json> reply = co_await api.call_route(std::move(call));
    if (!reply || !reply->is_object()) co_return DomainSet{};
    auto brokers = reply->find("brokers");
    if (brokers == reply->end() || !brokers->is_array()) co_return DomainSet{};
    co_return broker_domain_set(*brokers);
}

runtime::Task<Result<ScanSummary>> mail_check(const MailCheckDeps& deps, std::string mailbox_id) {
    // Held until this returns, on every path: background and on-demand checks never overlap.
    runtime::AsyncMutex::Guard held = co_await deps.store->check_lock().lock();
    Result<ScanSummary> result = co_await run_check(deps, mailbox_id);
    if (!result) {
        const std::string code = result.error().code;
        if (code != "NOT_FOUND") {
            auto note = [&deps, &mailbox_id, &code] {
                return deps.store->mail_store_record_error(mailbox_id, mail_check_message(code));
            };
            (void)co_await runtime_of(deps).blocking(std::move(note));
        }
        core::log_warn("mail.check_failed", {{"code", code}});
    }
    co_return result;
}

runtime::Task<void> mail_check_pass(const MailCheckDeps& deps) {
    // Without a signed-in user there is nothing to do.
    auto refresh = co_await deps.api->read_refresh_token(deps.api->api_base_url());
    if (!refresh || !*refresh) co_return;
    if (deps.store->mail_store_snapshot().empty()) co_return;
    Result<std::string> account = co_await deps.store->fetch_current_account();
    if (!account) co_return;
    co_await deps.store->adopt_mailboxes(*account);

    const auto now = deps.options.clock();
    for (const LocalMailbox& mailbox : deps.store->mail_store_owned_by(*account)) {
        if (!scan_is_due(mailbox.last_scan_at, now, deps.options.due_after_hours)) continue;
        // Failures were recorded and logged by the check.
        (void)co_await mail_check(deps, mailbox.id);
    }
}

runtime::Task<void> mail_check_loop(MailCheckDeps deps, std::stop_token stop) {
    co_await sleep_for(deps.options.first_delay);
    while (!stop.stop_requested()) {
        co_await mail_check_pass(deps);
        co_await sleep_for(deps.options.pass_interval);
    }
}

}  // namespace lumarth::mail
