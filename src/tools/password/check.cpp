/*
 * Checks a password against the range API. The password is validated and hashed, only the hash
 * prefix is sent through a one-off HTTP client, and the count is read from the reply by the range
 * helpers. The options the command uses live in one process-wide value behind a mutex.
 */
#include "tools/password/check.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "api/http.h"
#include "core/logging.h"
#include "core/utf8.h"
#include "core/version.h"
#include "tools/password/range.h"

namespace lumarth::tools {
namespace {

std::mutex options_mutex;  // guards current_options
// Being function-local, the default base URL is computed on first use.
RangeApiOptions& current_options() {
    static RangeApiOptions options;
    return options;
}

std::string range_url(std::string_view base_url, std::string_view prefix) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    std::string url(base_url);
    url.append("/range/").append(prefix);
    return url;
}

core::AppError network_unavailable() {
    core::AppError error = core::app_error_new("NETWORK_UNAVAILABLE");
    error.retryable = true;
    return error;
}

}  // namespace

std::string default_range_api_base_url() {
    return LUMARTH_PWNED_BASE_URL;
}

std::string password_check_user_agent() {
    return std::string("Lumarth/") + core::kVersion + " (password check; Linux)";
}

core::Result<std::uint64_t> password_check(api::SecretText password,
                                           const RangeApiOptions& options) {
    // Validation comes before hashing, so an invalid password is never hashed or sent.
    if (password.empty() || password.size() > kMaxPasswordBytes ||
        !core::utf8_is_valid(password.view())) {
        return std::unexpected(core::app_error_new("VALIDATION_FAILED"));
    }
    const RangeParts parts = password_range_parts(password.view());
    password = api::SecretText();  // zeroes the password before anything is sent

    // A client of its own for this one call: nothing of it outlives the check.
    api::HttpClient client(api::HttpOptions{.timeout = options.timeout,
                                            .ca_file = options.ca_file,
                                            .user_agent = password_check_user_agent(),
                                            .pooled_handles = 0});
    api::HttpRequest request;
    request.url = range_url(options.base_url, parts.prefix);
    // Add-Padding asks the service to pad its reply.
    request.headers = {"Add-Padding: true", "Accept: text/plain"};
    auto reply = client.perform(request);
    if (!reply) return std::unexpected(core::app_error_from_http(reply.error()));
    // A transport failure keeps the HTTP layer's own error; only a reply outside 2xx becomes
    // NETWORK_UNAVAILABLE.
    if (reply->status < 200 || reply->status > 299) return std::unexpected(network_unavailable());

    core::log_info("password.checked");
    return range_count_for_suffix(reply->body.view(), parts.suffix.view());
}

RangeApiOptions range_api_options() {
    std::lock_guard lock(options_mutex);
    // Returns a copy taken under the lock, so a later set_range_api_options does not change a
    // check already under way.
    return current_options();
}

void set_range_api_options(RangeApiOptions options) {
    std::lock_guard lock(options_mutex);
    current_options() = std::move(options);
}

}  // namespace lumarth::tools
