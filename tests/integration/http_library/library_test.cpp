// libcurl and the libraries below it are opened by the first request, not when the program starts.
// This program must not link libcurl itself (the build leaves it out of this suite alone), so what
// it sees is what the client does: the service double's own helpers are left unused here, and a
// range double answers over HTTPS instead.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "api/http.h"
#include "core/curl_library.h"
#include "support/range_double.h"
#include "support/service_double.h"
#include "support/temp_dir.h"

namespace lumarth::api {
namespace {

bool libcurl_in_process() {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);  // drops only the reference just taken
    return true;
}

TEST(CurlLibraryTest, IsLoadedByTheFirstRequestAndNotBefore) {
    test_support::TempDir folder("lumarth-curl-library");
    auto ca = test_support::make_test_ca(folder.path());
    ASSERT_TRUE(ca) << ca.error();
    auto started =
        test_support::RangeDouble::start(folder.path() / "double", ca->cert_file, ca->key_file);
    ASSERT_TRUE(started) << started.error();
    auto& peer = **started;
    peer.set("/range/5BAA6", {.body = "1E4C9B93F3F0682250B6CF8331B7EE68FD8:3861493\r\n"});

    ASSERT_FALSE(libcurl_in_process()) << "libcurl is mapped before anything asked for it";
    HttpClient client({.ca_file = ca->ca_file.string()});
    EXPECT_FALSE(libcurl_in_process()) << "building a client loaded libcurl";

    HttpRequest request;
    request.url = peer.base_url() + "/range/5BAA6";
    request.headers = {"Accept: text/plain"};
    auto reply = client.perform(request);
    ASSERT_TRUE(reply) << "transport failure";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body.view(), "1E4C9B93F3F0682250B6CF8331B7EE68FD8:3861493\r\n");
    EXPECT_TRUE(libcurl_in_process());
    EXPECT_EQ(client.stats().starts, 1u);
}

// A library that is missing or is not libcurl is an error the caller turns into a failed
// request, never a crash; the error names the step, for the log.
TEST(CurlLibraryTest, OpeningALibraryThatIsNotUsableAnswersWhy) {
    struct Case {
        const char* name;
        const char* soname;
        const char* error_start;
    };
    const Case cases[] = {
        {"missing", "liblumarth-no-such-library.so.4",
         "cannot open liblumarth-no-such-library.so.4"},
        {"without curl's functions", "libc.so.6", "missing curl_global_init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = core::open_curl_library(c.soname);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().starts_with(c.error_start)) << opened.error();
    }
}

}  // namespace
}  // namespace lumarth::api
