#pragma once

// libcurl opened at run time rather than linked: linking it makes the dynamic linker map and
// relocate libcurl and everything below it (GnuTLS, p11-kit, nettle, gmp, LDAP, SASL, libssh2,
// librtmp, ...) as the program starts, which costs a signed-out window megabytes it never uses.
// The types and constants still come from <curl/curl.h>; only calls go through these pointers.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace lumarth::core {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    // Variadic like the real ones; the argument passed must be of the option's own type.
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The program's libcurl, opened and set up (curl_global_init) by the first call from whichever
// thread, once; null when it cannot be opened, lacks a function or fails to set up, which is
// logged once ("http.library_unavailable"). Never unloaded.
const CurlLibrary* curl_library();

// Opens `soname` and resolves every function, without setting anything up; the error says which
// step failed. What curl_library() does, apart for tests.
std::expected<CurlLibrary, std::string> open_curl_library(const char* soname);

}  // namespace lumarth::core
