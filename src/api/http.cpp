#include "api/http.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/curl_library.h"
#include "core/version.h"
#include "runtime/blocking_pool.h"

namespace lumarth::api {
namespace {

// Nothing in the client's configuration depends on input, so a failure here is a broken
// installation, not a condition to handle.
[[noreturn]] void static_configuration_failed() {
    std::fputs("HTTP client configuration is static\n", stderr);
    std::abort();
}

// libcurl once it is loaded: only code that runs after a successful start calls this.
const core::CurlLibrary& curl() {
    return *core::curl_library();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl().share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

// A header list whose texts are zeroed before they are freed: one of them is the bearer token.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        for (curl_slist* node = list_; node; node = node->next) {
            if (node->data) OPENSSL_cleanse(node->data, std::strlen(node->data));
        }
        if (list_) curl().slist_free_all(list_);
    }
    bool append(const char* header) {
        curl_slist* grown = curl().slist_append(list_, header);
        if (!grown) return false;
        list_ = grown;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Redirects followed in a row, when the client follows them at all.
constexpr long kMaxRedirects = 5;

// libcurl's receive buffer, per handle: a large reply comes in fewer, larger pieces (curl's own
// tool reads 100 KiB at a time) instead of 16 KiB ones, each a system call and a callback.
constexpr long kReceiveBufferBytes = 128 * 1024;

// A reply from this size on is checked on a thread of its own while it arrives. The check reads
// a little slower than loopback delivers, so on the transfer's thread it would add nearly all of
// its time to the transfer's; a smaller reply is not worth the hand-off.
constexpr std::size_t kCheckBehindFrom = std::size_t{256} << 10;

// The most the check reads in one go: bounds how long the transfer waits when the reply buffer
// must be replaced, or the check stopped.
constexpr std::size_t kCheckSlice = std::size_t{1} << 20;

// The check of a reply, run on the blocking pool behind the transfer. The transfer publishes
// where the body lies and how much of it is stored; the check reads up to there in the same
// buffer, so nothing is copied. The buffer is replaced only while the check reads nothing.
class CheckBehind {
public:
    CheckBehind() = default;
    CheckBehind(const CheckBehind&) = delete;
    CheckBehind& operator=(const CheckBehind&) = delete;
    ~CheckBehind() { stop(false); }

    bool active() const { return state_ != nullptr; }

    // Goes on with `check` (which has read `stored` bytes of `body` so far) on `pool`; false when
    // the job could not be queued, and the caller goes on checking itself.
    bool start(runtime::BlockingPool& pool, core::JsonStreamCheck& check, const char* body,
               std::size_t stored) {
        try {
            auto state = std::make_shared<State>();
            state->check = &check;
            state->base = body;
            state->stored = state->read = stored;
            pool.submit([state] { state->run(); });
            state_ = std::move(state);
        } catch (...) {
            return false;
        }
        return true;
    }

    // `stored` bytes of the body at `body` are there to read.
    void publish(const char* body, std::size_t stored) {
        std::lock_guard guard(state_->mutex);
        state_->base = body;
        state_->stored = stored;
        state_->changed.notify_all();
    }

    // Runs `replace` (which moves the stored bytes to a new buffer and answers where they lie
    // now) while the check reads nothing.
    template <typename Replace>
    void replace_buffer(Replace replace) {
        if (!state_) {
            replace();
            return;
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->reading; });
        state_->base = replace();
    }

    // The transfer has ended: the check reads all that is stored (`read_all`) or stops at once.
    // Either way it no longer runs when this returns; what it left is the caller's to read.
    void stop(bool read_all) {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (!state_->running) {
            state_->stopped = true;  // not begun yet: the job returns without reading
        } else {
            (read_all ? state_->ended : state_->stopped) = true;
            state_->changed.notify_all();
            state_->changed.wait(lock, [&] { return !state_->running; });
        }
        lock.unlock();
        state_.reset();
    }

private:
    struct State {
        void run() {
            std::unique_lock lock(mutex);
            if (stopped) return;
            running = true;
            while (true) {
                changed.wait(lock, [&] { return stopped || ended || stored > read; });
                if (stopped || stored == read) break;
                const char* text = base;
                const std::size_t upto = std::min(stored, read + kCheckSlice);
                reading = true;
                lock.unlock();
                try {
                    check->feed({text, upto});
                } catch (...) {
                    // The check notes its own failures; anything else leaves it where it was,
                    // and the caller's finish reads on from there.
                }
                lock.lock();
                reading = false;
                read = upto;
                changed.notify_all();
            }
            running = false;
            changed.notify_all();
        }

        std::mutex mutex;  // guards everything below
        std::condition_variable changed;
        core::JsonStreamCheck* check = nullptr;
        const char* base = nullptr;  // where the body lies
        std::size_t stored = 0;      // bytes of it there
        std::size_t read = 0;        // bytes the check has read
        bool reading = false;        // the check reads base, outside the lock
        bool running = false;        // the job has begun and not ended
        bool ended = false;          // no more bytes come: read to the end
        bool stopped = false;        // read no more
    };

    std::shared_ptr<State> state_;
};

// What the write callback fills: the reply body, bounded.
struct ReplySink {
    CURL* easy = nullptr;
    SecretText body;
    core::JsonStreamCheck* check = nullptr;
    runtime::BlockingPool* check_pool = nullptr;
    std::size_t limit = 0;
    std::size_t announced = 0;  // the Content-Length, up to the limit
    bool over_limit = false;
    bool sized = false;
    CheckBehind behind;  // last: stops reading before the body goes
};

// The announced length, when there is one, sizes the buffer once: growing a large body step by
// step would copy it several times and leave the peak at twice its size.
void reserve_announced(ReplySink& sink) {
    sink.sized = true;
    curl_off_t announced = -1;
    if (curl().easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
            CURLE_OK ||
        announced <= 0) {
        return;
    }
    const auto bytes = std::min(static_cast<std::size_t>(announced), sink.limit);
    sink.announced = bytes;
    if (bytes > sink.body.buffer().capacity()) {
        SecretText sized;
        sized.buffer().reserve(bytes);
        sink.body = std::move(sized);
    }
}

// Grows by copying into a larger buffer and zeroing the old one, so no stray copy of a token
// is left behind in freed memory.
void append_reply(ReplySink& sink, const char* data, std::size_t size) {
    std::string& buffer = sink.body.buffer();
    if (buffer.size() + size > buffer.capacity()) {
        SecretText larger;
        larger.buffer().reserve(std::max(buffer.size() + size, 2 * buffer.capacity()));
        larger.buffer().append(buffer);
        sink.behind.replace_buffer([&] {
            sink.body = std::move(larger);
            return sink.body.data();
        });
    }
    sink.body.buffer().append(data, size);
}

// Has the check read the body stored so far, or hands the body to the check behind the transfer.
void check_stored(ReplySink& sink) {
    if (!sink.behind.active() && sink.check_pool &&
        std::max(sink.announced, sink.body.size()) >= kCheckBehindFrom) {
        sink.behind.start(*sink.check_pool, *sink.check, sink.body.data(), 0);
    }
    if (sink.behind.active()) {
        sink.behind.publish(sink.body.data(), sink.body.size());
    } else {
        sink.check->feed(sink.body.view());
    }
}

extern "C" std::size_t write_reply(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<ReplySink*>(user);
    const std::size_t bytes = size * count;
    if (sink.body.size() + bytes > sink.limit) {
        sink.over_limit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    try {
        if (!sink.sized) reserve_announced(sink);
        append_reply(sink, data, bytes);
        if (sink.check) check_stored(sink);
    } catch (...) {
        return 0;
    }
    return bytes;
}

bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<HttpMethod> http_method_from_name(std::string_view name) {
    if (name == "GET") return HttpMethod::get;
    if (name == "POST") return HttpMethod::post;
    if (name == "PUT") return HttpMethod::put;
    if (name == "PATCH") return HttpMethod::patch;
    if (name == "DELETE") return HttpMethod::delete_;
    return std::nullopt;
}

std::string_view http_method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::get:
            return "GET";
        case HttpMethod::post:
            return "POST";
        case HttpMethod::put:
            return "PUT";
        case HttpMethod::patch:
            return "PATCH";
        case HttpMethod::delete_:
            return "DELETE";
    }
    return "GET";
}

std::string default_user_agent() {
    return std::string("Lumarth/") + core::kVersion + " (Linux)";
}

struct HttpClient::Impl {
    explicit Impl(HttpOptions o) : options(std::move(o)) {}

    // libcurl, and with it its TLS library and the system's trust store, is loaded and set up by
    // the first request rather than with the client or the program: a program that never sends
    // one (signed out, no mailbox) never maps their pages. Every request passes here, from
    // whichever threads send them first. False when libcurl cannot be used: each request then
    // fails as a transport failure.
    bool start() {
        if (!core::curl_library()) return false;
        std::call_once(started, [this] {
            share.reset(curl().share_init());
            if (!share) static_configuration_failed();
            // DNS answers and TLS sessions are shared by every handle. Connections are not:
            // libcurl cannot share a connection cache between threads safely, so each pooled
            // handle keeps its own, and reusing the handle reuses its connection.
            bool ok =
                curl().share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
                curl().share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock) ==
                    CURLSHE_OK &&
                curl().share_setopt(share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                curl().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) ==
                    CURLSHE_OK &&
                curl().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
                    CURLSHE_OK;
            if (!ok) static_configuration_failed();
            starts.fetch_add(1, std::memory_order_relaxed);
        });
        return true;
    }

    ~Impl() {
        idle.clear();  // handles detach from the share before it goes
    }

    // The threads of the checks behind transfers: the client's own, so that they never hold up
    // the blocking pool's jobs, nor the blocking pool them.
    static std::unique_ptr<runtime::BlockingPool> make_checkers(std::size_t threads) {
        if (threads == 0) return nullptr;
        return std::make_unique<runtime::BlockingPool>(
            runtime::BlockingPoolOptions{.max_threads = threads});
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    EasyHandle acquire() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                // Keeps the live connection, DNS and session caches; drops every option.
                curl().easy_reset(handle.get());
                return handle;
            }
        }
        return EasyHandle(curl().easy_init());
    }

    void release(EasyHandle handle) {
        std::lock_guard guard(idle_mutex);
        if (idle.size() < options.pooled_handles) idle.push_back(std::move(handle));
    }

    bool configure(CURL* easy, const HttpRequest& request, HeaderList& headers, ReplySink& sink) {
        auto set = [&](CURLoption option, auto value) {
            return curl().easy_setopt(easy, option, value) == CURLE_OK;
        };
        const auto timeout_ms = static_cast<long>(options.timeout.count());
        bool ok =
            set(CURLOPT_SHARE, share.get()) && set(CURLOPT_URL, request.url.c_str()) &&
            set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_NOSIGNAL, 1L) &&
            set(CURLOPT_FOLLOWLOCATION, options.follow_https_redirects ? 1L : 0L) &&
            set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
            set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
            set(CURLOPT_TIMEOUT_MS, timeout_ms) && set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) &&
            set(CURLOPT_USERAGENT, options.user_agent.c_str()) &&
            set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_reply_bytes)) &&
            set(CURLOPT_WRITEFUNCTION, &write_reply) && set(CURLOPT_WRITEDATA, &sink) &&
            set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        if (ok && !options.ca_file.empty()) ok = set(CURLOPT_CAINFO, options.ca_file.c_str());
        if (ok && options.follow_https_redirects) {
            ok = set(CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(CURLOPT_MAXREDIRS, kMaxRedirects);
        }
        if (!ok) return false;

        const bool own_accept = std::ranges::any_of(request.headers, [](const std::string& line) {
            return line.size() >= 7 && strncasecmp(line.c_str(), "Accept:", 7) == 0;
        });
        ok =
            (own_accept || headers.append("Accept: application/json")) && headers.append("Expect:");
        for (const std::string& line : request.headers) ok = ok && headers.append(line.c_str());
        if (request.bearer) {
            SecretText line("Authorization: Bearer ");
            line.buffer().append(request.bearer->view());
            ok = ok && headers.append(line.data());
        }

        const SecretText* content = request.json_body ? request.json_body : request.form_body;
        const bool sends_content = content || request.method == HttpMethod::post ||
                                   request.method == HttpMethod::put ||
                                   request.method == HttpMethod::patch;
        if (request.json_body) {
            ok = ok && headers.append("Content-Type: application/json");
        } else if (request.form_body) {
            ok = ok && headers.append("Content-Type: application/x-www-form-urlencoded");
        } else if (sends_content) {
            // An empty body still makes libcurl announce a form; the request has no content type.
            ok = ok && headers.append("Content-Type:");
        }
        ok = ok && set(CURLOPT_HTTPHEADER, headers.get());
        if (!ok) return false;

        if (sends_content) {
            const char* data = content ? content->data() : "";
            const auto size = static_cast<curl_off_t>(content ? content->size() : 0);
            ok = set(CURLOPT_POST, 1L) && set(CURLOPT_POSTFIELDSIZE_LARGE, size) &&
                 set(CURLOPT_POSTFIELDS, data);
        } else {
            ok = set(CURLOPT_HTTPGET, 1L);
        }
        if (ok && request.method != HttpMethod::get && request.method != HttpMethod::post) {
            ok = set(CURLOPT_CUSTOMREQUEST, http_method_name(request.method).data());
        } else if (ok && request.method == HttpMethod::get && content) {
            ok = set(CURLOPT_CUSTOMREQUEST, "GET");
        }
        return ok;
    }

    const HttpOptions options;
    std::once_flag started;
    std::atomic<std::uint64_t> starts{0};
    ShareHandle share;                                        // set once by start()
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;  // one per kind of shared data

    std::mutex idle_mutex;  // guards idle
    std::vector<EasyHandle> idle;

    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> connections{0};

    std::unique_ptr<runtime::BlockingPool> checkers = make_checkers(options.check_threads);
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

const HttpOptions& HttpClient::options() const {
    return impl_->options;
}

HttpStats HttpClient::stats() const {
    return {impl_->requests.load(), impl_->connections.load(), impl_->starts.load()};
}

std::expected<HttpReply, core::HttpTransportFailure> HttpClient::perform(
    const HttpRequest& request) {
    if (!impl_->start()) return std::unexpected(core::HttpTransportFailure{});
    EasyHandle easy = impl_->acquire();
    if (!easy) return std::unexpected(core::HttpTransportFailure{});
    HeaderList headers;
    ReplySink sink;
    sink.easy = easy.get();
    sink.limit = impl_->options.max_reply_bytes;
    sink.check = request.reply_check;
    sink.check_pool = impl_->checkers.get();
    if (!impl_->configure(easy.get(), request, headers, sink)) {
        return std::unexpected(core::HttpTransportFailure{});
    }

    impl_->requests.fetch_add(1, std::memory_order_relaxed);
    const CURLcode code = curl().easy_perform(easy.get());
    // Whatever came is read before the body is handed on, or dropped.
    sink.behind.stop(code == CURLE_OK);
    long opened = 0;
    if (curl().easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0) {
        impl_->connections.fetch_add(static_cast<std::uint64_t>(opened), std::memory_order_relaxed);
    }

    if (code != CURLE_OK) {
        core::HttpTransportFailure failure;
        failure.timeout = code == CURLE_OPERATION_TIMEDOUT;
        if (failure.timeout) {
            curl_off_t connected = 0;
            curl().easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connected);
            failure.connect = connected == 0;
        } else {
            failure.connect = is_connect_failure(code);
        }
        failure.too_large = code == CURLE_FILESIZE_EXCEEDED || sink.over_limit;
        if (failure.too_large)
            curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &failure.status);
        impl_->release(std::move(easy));
        return std::unexpected(failure);
    }

    HttpReply reply;
    curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    impl_->release(std::move(easy));
    return reply;
}

}  // namespace lumarth::api
