#pragma once

// The background mail check: while a user is signed in, the program reads the headers of new
// messages in each connected mailbox, classifies the senders, reports what it found to the
// service and remembers how far it has read. `mail_scan` runs the same check for one mailbox at
// once. A failed check leaves a short text for the user in the mailbox's lastError.
//
// Only From, Subject, Date and the presence of List-Unsubscribe are read; never a body.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "mail/classify/classify.h"
#include "mail/imap/session.h"
#include "mail/local_mailbox.h"
#include "runtime/runtime.h"

namespace lumarth::api {
class ApiClient;
}

namespace lumarth::mail {

class MailStore;

// One finding of one check: the messages of one sender domain with one classification.
struct ScanFinding {
    std::string domain;
    FindingKind kind = FindingKind::account;
    std::optional<FindingCategory> category;
    std::int64_t first_seen_at = 0;  // Unix seconds
    std::int64_t last_seen_at = 0;
    std::uint32_t count = 0;

    bool operator==(const ScanFinding&) const = default;
};

// The result of a successful check.
struct ScanSummary {
    std::uint64_t messages = 0;  // FETCH responses the header scan processed
    std::uint64_t findings = 0;
    std::uint64_t alerts = 0;  // summed over the service's replies

    bool operator==(const ScanSummary&) const = default;
};

// {messages, findings, alerts}, in that order.
core::Json scan_summary_to_json(const ScanSummary& summary);

// The findings of a scan's headers, ordered by domain (byte-wise), then by kind and category in
// their declared order.
std::vector<ScanFinding> aggregate_findings(const std::vector<HeaderSummary>& headers,
                                            const DomainSet& brokers);

// One finding as the service receives it; its keys in ascending order.
core::Json scan_finding_to_json(const ScanFinding& finding);
// The body of one upload request: {findings, scannedAt}.
core::Json findings_upload_body(std::span<const ScanFinding> chunk, std::string scanned_at);

// The text for lastError after a check failed with `code`.
std::string mail_check_message(std::string_view code);

// Whether a mailbox last checked at `last_scan_at` (RFC 3339; absent or unreadable: never) is
// due at `now`: at least `hours` hours have passed.
bool scan_is_due(const std::optional<std::string>& last_scan_at,
                 std::chrono::system_clock::time_point now, int hours);

// An RFC 3339 date and time as Unix seconds (any fraction dropped), or none.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// The route ids the check calls.
inline constexpr std::string_view kFindingsRoute = "connections.mailboxes.findings";
inline constexpr std::string_view kBrokersRoute = "reborn.brokers";
inline constexpr std::size_t kFindingsPerRequest = 2000;

// The IMAP credential of a stored mailbox (blocking: keyring, and for OAuth mailboxes a token
// request).
using CredentialSource =
    std::function<core::Result<ImapCredential>(MailStore&, const LocalMailbox&)>;

struct MailCheckOptions {
    std::chrono::milliseconds first_delay = std::chrono::seconds(120);
    std::chrono::milliseconds pass_interval = std::chrono::seconds(1800);
    // The whole header scan of one mailbox.
    std::chrono::milliseconds scan_timeout = std::chrono::seconds(900);
    int due_after_hours = 6;
    // "now" of a pass and the upload's scannedAt.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
    ImapOptions imap;
    // The app password as stored, or a fresh OAuth access token (the program's configuration)
    // when null.
    CredentialSource credential;
    runtime::Runtime* runtime = nullptr;  // the shared runtime when null
};

struct MailCheckDeps {
    std::shared_ptr<MailStore> store;
    std::shared_ptr<api::ApiClient> api;
    MailCheckOptions options;
};

// The set of broker domains the service lists; empty on any failure, silently.
runtime::Task<DomainSet> fetch_broker_domains(api::ApiClient& api);

// Checks one mailbox of the current account under the store's check lock (waiting for a running
// check): header scan, classification, upload in chunks, then the new scan position. On failure
// the position stays, lastError gets the text for the code (except NOT_FOUND), and a mailbox the
// service no longer knows is forgotten here.
runtime::Task<core::Result<ScanSummary>> mail_check(const MailCheckDeps& deps,
                                                    std::string mailbox_id);

// One pass: when a user is signed in, every due mailbox of the current account in list order.
runtime::Task<void> mail_check_pass(const MailCheckDeps& deps);

// The first pass after the first delay, then one pass each interval after the last one ended.
// Runs until the program ends (or `stop` is requested, checked after each wait).
runtime::Task<void> mail_check_loop(MailCheckDeps deps, std::stop_token stop = {});

}  // namespace lumarth::mail
