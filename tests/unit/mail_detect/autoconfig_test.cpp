// Reading the configuration database's documents, choosing the answer and the domains to ask.

#include "mail/detect/autoconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumarth::mail::detect {
namespace {

using Kind = AutoconfigResult::Kind;

std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(LUMARTH_TEST_FIXTURES) / "mail_detect" / name,
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

AutoconfigResult direct(std::string host, std::uint16_t port,
                        std::optional<std::string> name = std::nullopt) {
    return AutoconfigResult{Kind::direct_tls, std::move(host), port, std::move(name)};
}

AutoconfigResult starttls(std::optional<std::string> name = std::nullopt) {
    return AutoconfigResult{Kind::starttls_only, {}, 0, std::move(name)};
}

std::string imap_server(std::string_view inner) {
    return "<incomingServer type=\"imap\">" + std::string(inner) + "</incomingServer>";
}

TEST(ParseAutoconfig, FixtureDocuments) {
    struct Case {
        const char* file;
        AutoconfigResult expected;
    };
    const Case cases[] = {
        {"ssl-server.xml", direct("imap.example-hosting.test", 993, "Example Hosting Mail")},
        {"starttls-only.xml", starttls("Plain Start")},
        {"starttls-then-ssl.xml", direct("imap.both.test", 993, "Both Ways")},
        // The commented-out SSL server and display name are gone; the live server offers
        // STARTTLS only.
        {"server-in-comment.xml", starttls()},
        {"extra-attribute.xml", AutoconfigResult{}},
        {"emaildomain-placeholder.xml", direct("imap.mail.customer.test", 993)},
        {"display-name-entities.xml",
         direct("imap.entities.test", 993, "Tom & Jerry &lt;Mail&gt; \"Best\" 'n' <co>")},
        {"display-name-controls.xml", direct("imap.controls.test", 993, "Bell TabNextLineEnd")},
        {"hostname-with-path.xml", AutoconfigResult{}},
        {"unterminated-comment.xml", direct("imap.unterminated.test", 993)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(parse_autoconfig(fixture(row.file), "mail.customer.test"), row.expected);
    }
}

TEST(ParseAutoconfig, PortForms) {
    struct Case {
        const char* name;
        const char* port_element;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"decimal", "<port>10993</port>", 10993},
        {"leading plus", "<port>+143</port>", 143},
        {"leading zeros", "<port>00995</port>", 995},
        {"blanks trimmed", "<port> 994\n</port>", 994},
        {"largest", "<port>65535</port>", 65535},
        {"absent", "", 993},
        {"zero", "<port>0</port>", 993},
        {"too large", "<port>65536</port>", 993},
        {"negative", "<port>-1</port>", 993},
        {"plus alone", "<port>+</port>", 993},
        {"two signs", "<port>++143</port>", 993},
        {"letters", "<port>imaps</port>", 993},
        {"trailing junk", "<port>143x</port>", 993},
        {"empty", "<port></port>", 993},
        {"attribute on the tag", "<port unit=\"tcp\">143</port>", 993},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string doc = imap_server(std::string("<hostname>imap.p.test</hostname>") +
                                            row.port_element + "<socketType>SSL</socketType>");
        EXPECT_EQ(parse_autoconfig(doc, "p.test"), direct("imap.p.test", row.port));
    }
}

TEST(ParseAutoconfig, OpeningTagForms) {
    struct Case {
        const char* name;
        std::string open;
        bool read;
    };
    const Case cases[] = {
        {"double quotes", R"(<incomingServer type="imap">)", true},
        {"single quotes", R"(<incomingServer type='imap'>)", true},
        {"blanks around the equals sign", "<incomingServer\n\ttype = 'imap' >", true},
        {"mixed quotes", R"(<incomingServer type="imap'>)", true},
        {"attribute before type", R"(<incomingServer id="a" type="imap">)", false},
        {"attribute after type", R"(<incomingServer type="imap" id="a">)", false},
        {"upper-case type value", R"(<incomingServer type="IMAP">)", false},
        {"no blank before type", R"(<incomingServertype="imap">)", false},
        {"pop3", R"(<incomingServer type="pop3">)", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string doc = row.open +
                                "<hostname>imap.t.test</hostname><socketType>SSL</socketType>" +
                                "</incomingServer>";
        EXPECT_EQ(parse_autoconfig(doc, "t.test"),
                  row.read ? direct("imap.t.test", 993) : AutoconfigResult{});
    }
}

TEST(ParseAutoconfig, ServersThatBreakTheDomainRulesDoNotCountAtAll) {
    // Only a skipped server without TLS: nothing, not STARTTLS-only.
    const std::string skipped =
        imap_server("<hostname>bad host.test</hostname><socketType>STARTTLS</socketType>");
    EXPECT_EQ(parse_autoconfig(skipped, "x.test"), AutoconfigResult{});
    // A plain server counts as one without direct TLS.
    const std::string plain =
        imap_server("<hostname>imap.x.test</hostname><socketType>plain</socketType>");
    EXPECT_EQ(parse_autoconfig(plain, "x.test"), starttls());
    // A control character in the host makes it unusable.
    const std::string control =
        imap_server("<hostname>imap.x.test\x01</hostname><socketType>SSL</socketType>");
    EXPECT_EQ(parse_autoconfig(control, "x.test"), AutoconfigResult{});
    // Upper-case letters that only Unicode folds to ASCII are not letters here.
    const std::string kelvin =
        imap_server("<hostname>imap.\u212a.test</hostname><socketType>SSL</socketType>");
    EXPECT_EQ(parse_autoconfig(kelvin, "x.test"), AutoconfigResult{});
}

TEST(ParseAutoconfig, HostileDocumentsEndQuicklyWithoutAServer) {
    constexpr std::size_t kDocument = 256 * 1024;
    auto repeated = [](std::string_view piece) {
        std::string out;
        while (out.size() + piece.size() <= kDocument) out.append(piece);
        return out;
    };
    struct Case {
        const char* name;
        std::string document;
        AutoconfigResult expected;
    };
    const Case cases[] = {
        {"opening tags without an end", repeated("<incomingServer type=\"imap\">"), {}},
        {"bare opening tags", repeated("<incomingServer"), {}},
        {"unterminated comments", repeated("<!--"), {}},
        {"comment starts before a server",
         repeated("<!-- ") + imap_server("<hostname>imap.x.test</hostname>"
                                         "<socketType>SSL</socketType>"),
         direct("imap.x.test", 993)},
        {"entity soup", "<displayName>" + repeated("&amp;amp;lt;&") + "</displayName>", {}},
        {"many empty servers", repeated(imap_server("")), {}},
        {"NUL bytes and invalid UTF-8", repeated(std::string("\0\xff\xfe<", 4)), {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const AutoconfigResult got = parse_autoconfig(row.document, "x.test");
        EXPECT_EQ(got.kind, row.expected.kind);
        EXPECT_EQ(got.host, row.expected.host);
    }
}

TEST(XmlTagText, FirstExactElementTrimmedAndDecodedOnce) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"plain", "<a>x</a>", "x"},
        {"first of two", "<a>one</a><a>two</a>", "one"},
        {"trimmed, Unicode blanks too", "<a> \n\u00a0 x y \t</a>", "x y"},
        {"amp then lt decodes once", "<a>&amp;lt;</a>", "&lt;"},
        {"each entity", "<a>&lt;&gt;&quot;&apos;&amp;</a>", "<>\"'&"},
        {"unknown entity kept", "<a>&nbsp;&#65;</a>", "&nbsp;&#65;"},
        {"empty", "<a></a>", ""},
        {"nested element is text", "<a><b>x</b></a>", "<b>x</b>"},
        {"CDATA is text", "<a><![CDATA[x]]></a>", "<![CDATA[x]]>"},
        {"attribute on the opening tag", "<a id=\"1\">x</a>", std::nullopt},
        {"blank in the opening tag", "<a >x</a>", std::nullopt},
        {"no closing tag", "<a>x", std::nullopt},
        {"closing tag only before", "</a><a>x", std::nullopt},
        {"other letter case", "<A>x</A>", std::nullopt},
        {"absent", "<b>x</b>", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(xml_tag_text(row.text, "a"), row.value);
    }
}

TEST(PresetByServer, MatchesPresetHostsOnTheirPortElseCustomServer) {
    struct Case {
        const char* name;
        AutoconfigResult found;
        std::optional<std::string> provider;
        std::optional<MailServer> server;
        bool starttls_only;
    };
    const Case cases[] = {
        {"preset host in other letter case on 993", direct("IMAP.GMX.NET", 993, "GMX Freemail"),
         "gmx", std::nullopt, false},
        {"preset host on another port", direct("imap.gmx.net", 143, "GMX Freemail"), "imap",
         MailServer{"imap.gmx.net", 143}, false},
        {"first preset with the host decides", direct("imap.mailbox.org", 993, "mailbox.org"),
         "mailboxorg", std::nullopt, false},
        {"unknown host", direct("imap.hoster.test", 993, "Hoster"), "imap",
         MailServer{"imap.hoster.test", 993}, false},
        {"STARTTLS only", starttls("Plain Start"), std::nullopt, std::nullopt, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const DiscoveredSettings got = preset_by_server("customer.test", row.found);
        EXPECT_EQ(got.domain, "customer.test");
        EXPECT_EQ(got.provider, row.provider);
        EXPECT_EQ(got.name, row.found.display_name);
        EXPECT_EQ(got.server, row.server);
        EXPECT_EQ(got.via, DiscoverySource::ispdb);
        EXPECT_EQ(got.starttls_only, row.starttls_only);
    }
    // No display name stays null.
    EXPECT_EQ(preset_by_server("c.test", direct("imap.c.test", 993)).name, std::nullopt);
}

TEST(AutoconfigCandidates, DomainThenRegistrableDomainsOfTheMxHosts) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no MX hosts", {}, {"customer.test"}},
        {"hosting company's domain", {"mx1.mail.hoster.co.uk."}, {"customer.test", "hoster.co.uk"}},
        {"each domain once, the address domain included",
         {"mx1.hoster.net", "MX2.HOSTER.NET", "mx.customer.test", "backup.other.org"},
         {"customer.test", "hoster.net", "other.org"}},
        {"at most three",
         {"a.one.net", "b.two.net", "c.three.net"},
         {"customer.test", "one.net", "two.net"}},
        {"a public suffix has no registrable domain",
         {"co.uk", "mx.next.net"},
         {"customer.test", "next.net"}},
        {"names that break the rules are passed over",
         {"mx..empty.net", "-mx.hyphen.net", "mx.path.net/x", "mx\\032space.net", "mx.good.net"},
         {"customer.test", "good.net"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(autoconfig_candidates("customer.test", row.hosts), row.expected);
    }
}

}  // namespace
}  // namespace lumarth::mail::detect

namespace lumarth::mail::detect {
void PrintTo(const AutoconfigResult& r, std::ostream* out) {
    *out << "{kind " << static_cast<int>(r.kind) << ", host \"" << r.host << "\", port " << r.port
         << ", name " << (r.display_name ? "\"" + *r.display_name + "\"" : "none") << "}";
}
void PrintTo(const MailServer& s, std::ostream* out) {
    *out << s.host << ":" << s.port;
}
}  // namespace lumarth::mail::detect
