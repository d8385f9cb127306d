/*
 * Answers two questions about an address's domain for callers sharing one MailDetector: which
 * provider serves it, and what the public configuration database says about it. Both calls start
 * from domain_of_address. mail_detect asks the saved mailboxes and tables before any DNS query.
 * mail_find_settings always looks up MX hosts, then asks the database about each candidate domain
 * in turn. The MX query and each HTTP request run on the runtime's blocking pool and are awaited.
 */
#include "mail/detect/detector.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/url.h"
#include "core/utf8.h"
#include "mail/detect/autoconfig.h"
#include "mail/detect/domain.h"
#include "mail/detect/tables.h"

#ifndef LUMARTH_AUTOCONFIG_BASE_URL
#define LUMARTH_AUTOCONFIG_BASE_URL "https://autoconfig.thunderbird.net"
#endif

namespace lumarth::mail::detect {
namespace {

using core::Result;

// The origin of an https URL, or of an http URL on a loopback host; nothing else is used.
std::string checked_origin(std::string_view configured) {
    auto url = core::url_parse(configured);
    if (!url || !url->username.empty() || !url->password.empty() || url->path != "/" ||
        url->query || url->fragment) {
        return {};
    }
    const bool loopback =
        url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]";
    if (url->scheme == "https" || (url->scheme == "http" && loopback)) return url->origin();
    return {};
}

api::HttpOptions http_options(const MailDetectorOptions& options) {
    api::HttpOptions http;
    http.timeout = options.request_timeout;
    http.max_reply_bytes = options.max_document_bytes;
    http.ca_file = options.ca_file;
    http.follow_https_redirects = true;
    // One request at a time per lookup; a few idle handles cover lookups side by side.
    http.pooled_handles = 4;
    return http;
}

core::AppError validation_failed() {
    return core::app_error_new("VALIDATION_FAILED");
}

core::AppError network_unavailable() {
    return core::app_error_new("NETWORK_UNAVAILABLE");
}

}  // namespace

std::string_view default_database_origin() {
    return LUMARTH_AUTOCONFIG_BASE_URL;
}

// Members initialise in declaration order, so options_ is moved in first and the later
// initialisers read options_ rather than the moved-from parameter; reordering the members would
// make them read empty values.
MailDetector::MailDetector(MailDetectorOptions options)
    : options_(std::move(options)),
      origin_(checked_origin(options_.database_origin)),
      resolver_(options_.resolver ? options_.resolver : std::make_shared<CaresMxResolver>()),
      http_(http_options(options_)) {}

runtime::Runtime& MailDetector::runtime() const {
    return options_.runtime ? *options_.runtime : runtime::shared_runtime();
}

runtime::Task<std::vector<std::string>> MailDetector::mx_lookup(std::string domain) {
    // Trailing dots are stripped and exactly one is added, so "example.com.." and "example.com"
    // both query "example.com." as a fully qualified name.
    const std::string name = std::string(without_trailing_dots(domain)) + ".";
    MxResolver* resolver = resolver_.get();
    const auto limit = options_.mx_timeout;
    auto query = [resolver, &name, limit]() -> std::vector<MxRecord> {
        try {
            return resolver->query_mx(name, limit);
        } catch (...) {
            return {};  // a job that fails counts as no answer
        }
    };
    std::vector<MxRecord> records = co_await runtime().blocking(query);
    co_return mx_hosts_in_order(std::move(records));
}

runtime::Task<Result<DiscoveredSettings>> MailDetector::mail_detect(
    std::string address, std::vector<LocalMailbox> saved) {
    auto domain = domain_of_address(address);
    if (!domain) co_return std::unexpected(validation_failed());
    // When the saved mailboxes or the domain table settle the provider, no DNS query is made.
    if (auto known = detect_without_lookup(address, *domain, saved)) co_return std::move(*known);
    std::vector<std::string> hosts = co_await mx_lookup(*domain);
    co_return detect_from_mx(*domain, hosts);
}

runtime::Task<Result<DiscoveredSettings>> MailDetector::mail_find_settings(std::string address) {
    auto domain = domain_of_address(address);
    if (!domain) co_return std::unexpected(validation_failed());
    std::vector<std::string> hosts = co_await mx_lookup(*domain);

    // Candidates are tried in order, and the first document with usable servers decides. A 404, or
    // a document with nothing usable, moves on to the next candidate; any other failure stops the
    // loop. With no candidates, the base value comes back.
    for (const std::string& candidate : autoconfig_candidates(*domain, hosts)) {
        // The check sits inside the loop, so an unacceptable origin fails only a lookup that has a
        // candidate to fetch.
        if (origin_.empty()) co_return std::unexpected(network_unavailable());
        api::HttpRequest request;
        request.url = origin_ + "/v1.1/" + candidate;
        request.headers = {"Accept: application/xml, text/xml"};
        api::HttpClient* http = &http_;
        auto fetch = [http, &request] { return http->perform(request); };
        auto reply = co_await runtime().blocking(fetch);
        // A "not listed" answer moves on to the next domain whatever its page weighs: the size
        // cap is for documents, and the status decides before it.
        if (!reply && reply.error().too_large && reply.error().status == 404) continue;
        if (!reply) co_return std::unexpected(network_unavailable());
        if (reply->status == 404) continue;
        // A 500 or a 403 fails the whole lookup; only 2xx bodies reach the parser.
        if (reply->status < 200 || reply->status > 299) {
            co_return std::unexpected(network_unavailable());
        }
        const AutoconfigResult found =
            parse_autoconfig(core::utf8_lossy(reply->body.view()), *domain);
        if (found.kind == AutoconfigResult::Kind::nothing) continue;
        co_return preset_by_server(*domain, found);
    }
    co_return discovered_base(*domain);
}

}  // namespace lumarth::mail::detect
