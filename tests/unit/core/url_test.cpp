#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lumarth::core;

namespace {

struct SerializeRow {
    const char* name;
    std::string input;
    std::optional<std::string> serialized;  // none: refused
};

void check_serialization(const std::vector<SerializeRow>& rows) {
    for (const SerializeRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto url = url_parse(row.input);
        if (!row.serialized) {
            EXPECT_FALSE(url.has_value()) << url->serialize();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->serialize(), *row.serialized);
        // What we write must read back as itself: the service client rebuilds URLs from parts.
        auto again = url_parse(url->serialize());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *url);
    }
}

}  // namespace

TEST(UrlParse, SchemeAndAuthority) {
    check_serialization({
        {"scheme and host are lower-cased", "HTTPS://API.Example.COM/", "https://api.example.com/"},
        {"empty path becomes /", "https://example.com", "https://example.com/"},
        {"default https port dropped", "https://example.com:443/", "https://example.com/"},
        {"default http port dropped", "http://example.com:80", "http://example.com/"},
        {"default port with leading zeros", "http://example.com:0080", "http://example.com/"},
        {"other port kept", "http://localhost:8080", "http://localhost:8080/"},
        {"https port 80 is not its default", "https://example.com:80", "https://example.com:80/"},
        {"empty port ignored", "https://example.com:/", "https://example.com/"},
        {"port too large", "http://example.com:65536", std::nullopt},
        {"port with letters", "http://example.com:80a", std::nullopt},
        {"missing slashes tolerated", "https:example.com", "https://example.com/"},
        {"extra slashes tolerated", "https:////example.com", "https://example.com/"},
        {"backslashes as slashes", "https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"credentials kept and encoded", "https://us er:pa:ss@example.com",
         "https://us%20er:pa%3Ass@example.com/"},
        {"last @ ends the credentials", "https://a@b@example.com", "https://a%40b@example.com/"},
        {"empty credentials vanish", "https://@example.com", "https://example.com/"},
        {"empty host", "https://", std::nullopt},
        {"empty host with credentials", "https://user@/", std::nullopt},
        {"empty host with port", "https://:443/", std::nullopt},
        {"no scheme", "example.com", std::nullopt},
        {"scheme starting with a digit", "1http://example.com", std::nullopt},
        {"empty input", "", std::nullopt},
        {"only blanks", " \t\n ", std::nullopt},
    });
}

TEST(UrlParse, InputCleanup) {
    check_serialization({
        {"surrounding controls and blanks stripped", "\x01 \t https://example.com/ \n\x1f",
         "https://example.com/"},
        {"tabs and newlines inside removed", "ht\ttps://exa\nmple.com/p\rath",
         "https://example.com/path"},
        {"invalid UTF-8 refused", "https://example.com/\xff", std::nullopt},
        {"non-ASCII path percent-encoded", "https://example.com/\xc3\xa9",
         "https://example.com/%C3%A9"},
    });
}

TEST(UrlParse, Hosts) {
    check_serialization({
        {"percent-encoded host decoded", "https://ex%41mple.com", "https://example.com/"},
        {"forbidden code point in host", "https://exa mple.com", std::nullopt},
        {"forbidden < in host", "https://exa<mple.com", std::nullopt},
        {"percent-encoded forbidden code point", "https://exa%20mple.com", std::nullopt},
        {"host decoding to invalid UTF-8", "https://ex%ffample.com", std::nullopt},
        {"IDN punycoded",
         "https://b\xc3\xbc"
         "cher.example",
         "https://xn--bcher-kva.example/"},
        {"IDN upper case mapped",
         "https://B\xc3\x9c"
         "CHER.example",
         "https://xn--bcher-kva.example/"},
        {"ideographic full stop separates labels",
         "https://a\xe3\x80\x82"
         "example",
         "https://a.example/"},
        {"valid punycode label kept", "https://xn--bcher-kva.example",
         "https://xn--bcher-kva.example/"},
        {"broken punycode label refused", "https://xn--a.example", std::nullopt},
        {"double hyphen in ASCII label allowed", "https://ab--cd.example",
         "https://ab--cd.example/"},
        {"empty label kept", "https://a..example", "https://a..example/"},
        {"trailing dot kept", "https://example.com.", "https://example.com./"},
    });
}

TEST(UrlParse, Ipv4) {
    check_serialization({
        {"dotted", "http://127.0.0.1", "http://127.0.0.1/"},
        {"two parts", "http://127.1", "http://127.0.0.1/"},
        {"three parts", "http://10.1.258", "http://10.1.1.2/"},
        {"one number", "http://2130706433", "http://127.0.0.1/"},
        {"hexadecimal", "http://0x7f.0.0.0x1", "http://127.0.0.1/"},
        {"octal", "http://0177.0.0.01", "http://127.0.0.1/"},
        {"bare 0x is zero", "http://0x.0x.0x.0x", "http://0.0.0.0/"},
        {"trailing dot", "http://127.0.0.1.", "http://127.0.0.1/"},
        {"part above 255", "http://256.0.0.1", std::nullopt},
        {"last part too large", "http://1.2.3.256", std::nullopt},
        {"number above 2^32", "http://4294967296", std::nullopt},
        {"absurdly long number", "http://99999999999999999999999999999", std::nullopt},
        {"five parts", "http://1.2.3.4.5", std::nullopt},
        {"empty part", "http://1..2.3", std::nullopt},
        {"bad octal digit", "http://09.0.0.1", std::nullopt},
        {"domain ending in a hex number", "http://example.0x1", std::nullopt},
        {"digits in an inner label are a domain", "http://1.example", "http://1.example/"},
        {"hex-looking last label that is not a number", "http://example.0xg",
         "http://example.0xg/"},
    });
}

TEST(UrlParse, Ipv6) {
    check_serialization({
        {"loopback", "http://[::1]", "http://[::1]/"},
        {"loopback with port", "http://[::1]:8080/", "http://[::1]:8080/"},
        {"full form compressed", "http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
        {"all zero", "http://[0:0:0:0:0:0:0:0]", "http://[::]/"},
        {"upper-case hex lowered, leading zeros dropped", "http://[2001:0DB8::00AB]",
         "http://[2001:db8::ab]/"},
        {"first of two equal zero runs compressed", "http://[1:0:0:2:0:0:3:4]",
         "http://[1::2:0:0:3:4]/"},
        {"longest zero run compressed", "http://[1:0:2:0:0:0:3:4]", "http://[1:0:2::3:4]/"},
        {"single zero not compressed", "http://[1:0:2:3:4:5:6:7]", "http://[1:0:2:3:4:5:6:7]/"},
        {"trailing compression", "http://[1::]", "http://[1::]/"},
        {"embedded IPv4", "http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"},
        {"embedded IPv4 with leading zero", "http://[::ffff:192.168.0.01]", std::nullopt},
        {"embedded IPv4 too short", "http://[::ffff:192.168.0]", std::nullopt},
        {"unclosed bracket", "http://[::1", std::nullopt},
        {"two compressions", "http://[1::2::3]", std::nullopt},
        {"nine pieces", "http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
        {"seven pieces without compression", "http://[1:2:3:4:5:6:7]", std::nullopt},
        {"five hex digits", "http://[12345::]", std::nullopt},
        {"single leading colon", "http://[:1]", std::nullopt},
        {"trailing single colon", "http://[1:2:3:4:5:6:7:]", std::nullopt},
        {"not hex", "http://[g::1]", std::nullopt},
    });
}

TEST(UrlParse, PathQueryFragment) {
    check_serialization({
        {"dot segments resolved", "https://h/a/./b/../c", "https://h/a/c"},
        {"trailing .. keeps a slash", "https://h/a/b/..", "https://h/a/"},
        {"encoded dots are dots", "https://h/a/%2e%2E/b/%2E", "https://h/b/"},
        {".. above the root", "https://h/../../a", "https://h/a"},
        {"path characters encoded", "https://h/a b\"<>`{}^",
         "https://h/a%20b%22%3C%3E%60%7B%7D%5E"},
        {"existing escapes kept", "https://h/a%2Fb", "https://h/a%2Fb"},
        {"query after host", "https://h?x=1", "https://h/?x=1"},
        {"empty query kept", "https://h/?", "https://h/?"},
        {"query characters encoded", "https://h/?a b'\"", "https://h/?a%20b%27%22"},
        {"fragment after query", "https://h/p?q#f g", "https://h/p?q#f%20g"},
        {"? inside fragment", "https://h/#a?b", "https://h/#a?b"},
        {"empty fragment kept", "https://h/#", "https://h/#"},
    });
}

TEST(UrlParse, OtherSchemes) {
    check_serialization({
        {"other scheme with host", "foo://Host/a\\b", "foo://Host/a\\b"},
        {"other scheme without path", "foo://host", "foo://host"},
        {"other scheme without authority refused", "mailto:a@example.com", std::nullopt},
        {"other scheme with empty host refused", "foo:///path", std::nullopt},
        {"file refused", "file:///etc/passwd", std::nullopt},
        {"websocket default port", "wss://example.com:443/x", "wss://example.com/x"},
    });
}

TEST(UrlParse, Parts) {
    auto url = url_parse("https://user:pw@Example.com:8443/a/b?q=1#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "user");
    EXPECT_EQ(url->password, "pw");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, std::optional<std::string>("q=1"));
    EXPECT_EQ(url->fragment, std::optional<std::string>("top"));

    auto bare = url_parse("https://example.com");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->port.has_value());
    EXPECT_FALSE(bare->query.has_value());
    EXPECT_FALSE(bare->fragment.has_value());
}

TEST(UrlOrigin, DropsEverythingButSchemeHostPort) {
    struct Row {
        const char* name;
        const char* input;
        const char* origin;
    };
    const std::vector<Row> rows = {
        {"path, query, fragment, credentials", "https://u:p@example.com/a?b#c",
         "https://example.com"},
        {"non-default port", "http://localhost:8080/", "http://localhost:8080"},
        {"default port", "https://example.com:443", "https://example.com"},
        {"IPv6", "http://[::1]:3000", "http://[::1]:3000"},
        {"IDN",
         "https://b\xc3\xbc"
         "cher.example",
         "https://xn--bcher-kva.example"},
        {"other scheme is opaque", "foo://host/x", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto url = url_parse(row.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->origin(), row.origin);
    }
}

TEST(UrlParseLink, LinksWithoutAuthority) {
    struct Row {
        const char* name;
        std::string input;
        std::optional<std::string> serialized;
        bool opaque;
    };
    const std::vector<Row> rows = {
        {"mailto keeps its address as written", "MAILTO:Jo@Example.COM?subject=Hi#x",
         "mailto:Jo@Example.COM?subject=Hi#x", true},
        {"blank before the query encoded", "mailto:a@b.example ?x", "mailto:a@b.example%20?x",
         true},
        {"controls and non-ASCII encoded", "mailto:\xC3\xA9@x.example", "mailto:%C3%A9@x.example",
         true},
        {"web URLs as url_parse reads them", "https://Example.com", "https://example.com/", false},
        {"scheme only", "mailto:", "mailto:", true},
        {"no scheme", "example.com", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto url = url_parse_link(row.input);
        ASSERT_EQ(url.has_value(), row.serialized.has_value());
        if (!url) continue;
        EXPECT_EQ(url->serialize(), *row.serialized);
        EXPECT_EQ(url->opaque, row.opaque);
    }
    // The service client's parser still refuses what has no host.
    EXPECT_FALSE(url_parse("mailto:jo@example.com").has_value());
}
