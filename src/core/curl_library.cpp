#include "core/curl_library.h"

#include <dlfcn.h>

#include "core/logging.h"

namespace lumarth::core {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

template <class Function>
bool resolve(void* handle, const char* name, Function& out, std::string& error) {
    dlerror();
    void* found = dlsym(handle, name);
    if (!found) {
        const char* why = dlerror();
        error = std::string("missing ") + name + (why ? std::string(": ") + why : std::string());
        return false;
    }
    out = reinterpret_cast<Function>(found);
    return true;
}

const CurlLibrary* load_and_start() {
    static CurlLibrary library;
    auto opened = open_curl_library(kSoname);
    std::string error;
    if (opened) {
        library = *opened;
        if (library.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return &library;
        error = "curl_global_init failed";
    } else {
        error = std::move(opened.error());
    }
    // Every request fails as a transport failure from here on; this line says why, once.
    log_error("http.library_unavailable", {{"library", kSoname}, {"reason", error}});
    return nullptr;
}

}  // namespace

std::expected<CurlLibrary, std::string> open_curl_library(const char* soname) {
    // RTLD_LOCAL: its symbols (and those of the TLS library below it) stay out of the global
    // scope, where a later dlopen of another TLS stack could bind to them by mistake.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return std::unexpected(std::string("cannot open ") + soname +
                               (why ? std::string(": ") + why : std::string()));
    }
    CurlLibrary library;
    std::string error;
    const bool ok = resolve(handle, "curl_global_init", library.global_init, error) &&
                    resolve(handle, "curl_easy_init", library.easy_init, error) &&
                    resolve(handle, "curl_easy_setopt", library.easy_setopt, error) &&
                    resolve(handle, "curl_easy_getinfo", library.easy_getinfo, error) &&
                    resolve(handle, "curl_easy_perform", library.easy_perform, error) &&
                    resolve(handle, "curl_easy_reset", library.easy_reset, error) &&
                    resolve(handle, "curl_easy_cleanup", library.easy_cleanup, error) &&
                    resolve(handle, "curl_share_init", library.share_init, error) &&
                    resolve(handle, "curl_share_setopt", library.share_setopt, error) &&
                    resolve(handle, "curl_share_cleanup", library.share_cleanup, error) &&
                    resolve(handle, "curl_slist_append", library.slist_append, error) &&
                    resolve(handle, "curl_slist_free_all", library.slist_free_all, error);
    if (!ok) {
        dlclose(handle);
        return std::unexpected(error);
    }
    return library;
}

const CurlLibrary* curl_library() {
    static const CurlLibrary* const library = load_and_start();
    return library;
}

}  // namespace lumarth::core
