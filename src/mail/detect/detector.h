#pragma once

// Which provider serves an address (mail_detect) and what the public mail-configuration
// database says about its domain (mail_find_settings).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/error.h"
#include "mail/detect/discovered.h"
#include "mail/detect/mx.h"
#include "mail/local_mailbox.h"
#include "runtime/runtime.h"

namespace lumarth::mail::detect {

// The database origin this build was configured with (LUMARTH_AUTOCONFIG_BASE_URL).
std::string_view default_database_origin();

struct MailDetectorOptions {
    // Where the database lives: an https origin, or http on a loopback host. Documents are read
    // from "<origin>/v1.1/<domain>".
    std::string database_origin = std::string(default_database_origin());
    // Trusted roots for the database's TLS (PEM file); empty means the system's.
    std::string ca_file;
    // The whole MX lookup, after which it is cancelled and counts as no answer.
    std::chrono::milliseconds mx_timeout = std::chrono::seconds(15);
    // Each database request, from connecting to the end of the document (redirects included).
    std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
    // A larger document, announced or not, fails the lookup.
    std::size_t max_document_bytes = 262'144;
    // Null: c-ares over the system's resolver configuration.
    std::shared_ptr<MxResolver> resolver;
    // Where the blocking steps run; the process's shared runtime when null.
    runtime::Runtime* runtime = nullptr;
};

// Shared by every call; safe to use from many tasks at once.
class MailDetector {
public:
    explicit MailDetector(MailDetectorOptions options = {});
    MailDetector(const MailDetector&) = delete;
    MailDetector& operator=(const MailDetector&) = delete;

    // The provider of an address: from the saved mailboxes (the current account's), the
    // address-domain table, then the domain's MX hosts. VALIDATION_FAILED without a domain;
    // trouble with DNS only means `via` none.
    runtime::Task<core::Result<DiscoveredSettings>> mail_detect(std::string address,
                                                                std::vector<LocalMailbox> saved);

    // The database's settings for the address domain, or for the registrable domains of its MX
    // hosts: `via` ispdb, or the base value when the database knows none of them.
    // VALIDATION_FAILED without a domain; NETWORK_UNAVAILABLE (not retryable) when a request
    // fails, answers an error status other than 404, or sends too much; later candidates are
    // then not tried.
    runtime::Task<core::Result<DiscoveredSettings>> mail_find_settings(std::string address);

    // The domain's MX hosts in preference order, on the blocking pool within mx_timeout. Any
    // failure, the time-out included, gives no hosts and is not logged.
    runtime::Task<std::vector<std::string>> mx_lookup(std::string domain);

    // The origin in use, empty when the configured one was not acceptable (every database
    // request then fails).
    const std::string& database_origin() const { return origin_; }

private:
    runtime::Runtime& runtime() const;

    const MailDetectorOptions options_;
    const std::string origin_;
    const std::shared_ptr<MxResolver> resolver_;
    api::HttpClient http_;
};

}  // namespace lumarth::mail::detect
