/*
 * Downloads an HTTPS address with libcurl, into a string or an open file, under a byte limit.
 * fetch_text and fetch_to_file each set up a Sink and call perform. perform checks the address,
 * loads libcurl on first use, configures one easy handle and runs the transfer. The write callback
 * counts every byte against the sink's limit and stops the transfer at the first chunk that would
 * pass it. perform then turns the sink's flags, curl's code and the HTTP status into one
 * FetchError.
 */
#include "update/fetch.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "core/curl_library.h"
#include "core/url.h"
#include "core/version.h"

namespace lumarth::update {
namespace {

// libcurl once it is loaded: only code that runs after curl_library() answered calls this.
const core::CurlLibrary& curl() {
    // EasyDeleter also goes through this. A unique_ptr runs its deleter only for a non-null
    // handle, and handles are made only after the library check in perform.
    return *core::curl_library();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Where the write callback puts the body: a string or a file, never beyond `limit`.
struct Sink {
    // When `text` is set, the body is appended to it and `fd` is ignored; otherwise the body is
    // written to `fd`.
    std::string* text = nullptr;
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    // These two flags tell perform why a transfer ended with a write error.
    bool over_limit = false;
    bool write_failed = false;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A write interrupted by a signal is retried and a short write continues with the rest. An
        // error, or a write of 0 bytes, ends it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

extern "C" std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // `written` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 100 and 90
    // written, a 20-byte chunk ends the transfer and none of that chunk is kept.
    if (bytes > sink.limit - sink.written) {
        sink.over_limit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    if (sink.text) {
        try {
            // An exception is caught here rather than let through libcurl's C code, and it becomes
            // a write error.
            sink.text->append(data, bytes);
        } catch (...) {
            sink.write_failed = true;
            return 0;
        }
    } else if (!write_all(sink.fd, data, bytes)) {
        sink.write_failed = true;
        return 0;
    }
    sink.written += bytes;
    return bytes;
}

FetchError classify(CURLcode code) {
    // Any code not listed here, including the write error the callback causes, maps to transfer.
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return FetchError::bad_address;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return FetchError::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return FetchError::tls;
        case CURLE_OPERATION_TIMEDOUT:
            return FetchError::timeout;
        case CURLE_FILESIZE_EXCEEDED:
            return FetchError::too_large;
        case CURLE_HTTP_RETURNED_ERROR:
            return FetchError::status;
        default:
            return FetchError::transfer;
    }
}

std::expected<std::uint64_t, FetchError> perform(const FetchOptions& options, std::string_view url,
                                                 Sink& sink) {
    const auto parsed = core::url_parse(url);
    // Only https is accepted, and curl receives the address as url_parse serialises it, not as it
    // was given.
    if (!parsed || parsed->scheme != "https") return std::unexpected(FetchError::bad_address);
    const std::string address = parsed->serialize();
    // Loaded by the first download, not with the program (see core/curl_library.h).
    if (!core::curl_library()) return std::unexpected(FetchError::transfer);
    EasyHandle easy(curl().easy_init());
    if (!easy) return std::unexpected(FetchError::transfer);

    const std::string user_agent = options.user_agent.empty()
                                       ? std::string("Lumarth/") + core::kVersion + " (Linux)"
                                       : options.user_agent;
    // Each option is set in turn, and `&&` stops at the first one curl refuses.
    auto set = [&](CURLoption option, auto value) {
        return curl().easy_setopt(easy.get(), option, value) == CURLE_OK;
    };
    bool ok = set(CURLOPT_URL, address.c_str()) && set(CURLOPT_PROTOCOLS_STR, "https") &&
              set(CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(CURLOPT_FOLLOWLOCATION, 1L) &&
              set(CURLOPT_MAXREDIRS, options.max_redirects) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
              set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) &&
              set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) &&
              set(CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes) &&
              set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count())) &&
              set(CURLOPT_USERAGENT, user_agent.c_str()) && set(CURLOPT_HTTPGET, 1L) &&
              // An error page is not written anywhere: the transfer ends at its status line.
              set(CURLOPT_FAILONERROR, 1L) &&
              // A declared length over the limit is refused before any byte is read.
              set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit)) &&
              set(CURLOPT_WRITEFUNCTION, &write_body) && set(CURLOPT_WRITEDATA, &sink);
    if (ok && !options.ca_file.empty()) ok = set(CURLOPT_CAINFO, options.ca_file.c_str());
    if (!ok) return std::unexpected(FetchError::transfer);

    const CURLcode code = curl().easy_perform(easy.get());
    // The sink's flags are read before curl's code, because curl sees a refusal by the callback as
    // a plain write error, which classify would call transfer.
    if (sink.over_limit) return std::unexpected(FetchError::too_large);
    if (sink.write_failed) return std::unexpected(FetchError::write);
    if (code != CURLE_OK) return std::unexpected(classify(code));
    long status = 0;
    curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Any status other than 200, such as 204, fails even though curl succeeded.
    if (status != 200) return std::unexpected(FetchError::status);
    return sink.written;
}

}  // namespace

std::string_view fetch_error_name(FetchError error) {
    switch (error) {
        case FetchError::bad_address:
            return "bad_address";
        case FetchError::connect:
            return "connect";
        case FetchError::tls:
            return "tls";
        case FetchError::timeout:
            return "timeout";
        case FetchError::status:
            return "status";
        case FetchError::too_large:
            return "too_large";
        case FetchError::write:
            return "write";
        case FetchError::transfer:
            return "transfer";
    }
    // Reached only for a value outside the enumerators.
    return "transfer";
}

std::expected<std::string, FetchError> fetch_text(const FetchOptions& options, std::string_view url,
                                                  std::size_t max_bytes) {
    // On failure the partly filled body is discarded along with `body`.
    std::string body;
    Sink sink{.text = &body, .limit = max_bytes};
    auto fetched = perform(options, url, sink);
    if (!fetched) return std::unexpected(fetched.error());
    return body;
}

std::expected<std::uint64_t, FetchError> fetch_to_file(const FetchOptions& options,
                                                       std::string_view url, int fd,
                                                       std::uint64_t max_bytes) {
    // The file is written from the descriptor's current position and left open. On failure it may
    // already hold part of the body.
    Sink sink{.fd = fd, .limit = max_bytes};
    return perform(options, url, sink);
}

}  // namespace lumarth::update
