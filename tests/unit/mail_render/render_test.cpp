/*
 * Tests the mail rendering path from raw message bytes to the finished result. Raw bytes go
 * through render_message into a CachedMessage, and the test checks its InboxMessage fields and its
 * sanitized view document. Where a rule lives lower down, the test calls that layer directly: the
 * HTML tokenizer, read_html, analyze_html, clean_header_text, view_document or to_json.
 * Replacement global operator new and delete feed thread-local counters, so MemoryPeak can bound
 * what one call allocates on the test thread. Cost tests compare the tokenizer's work counter at
 * two sizes, or memory against a fixed budget, so linear growth passes and quadratic growth fails.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "mail/render/message.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/tokenizer.h"

// The memory a piece of work allocates on its own thread: every allocation of the program goes
// through here, and is counted while a MemoryPeak of that thread is alive.
namespace {
// Off outside a MemoryPeak, so allocations made by gtest and by fixture loading between measured
// calls leave the counters alone; thread_local keeps other threads' allocations out of them.
thread_local bool counting = false;
// Bytes held since the last reset, counted by malloc_usable_size so that adding in new and
// subtracting in delete use the same figure for a block.
thread_local long long live_bytes = 0;
// Highest value live_bytes has reached since the last reset.
thread_local long long peak_bytes = 0;
// Sum of requested sizes, never reduced by frees, so it measures how much was allocated over time
// rather than how much was held at once.
thread_local long long allocated_bytes = 0;
}  // namespace

void* operator new(std::size_t size) {
    // A zero-size request asks malloc for one byte, so a successful new always gets a non-null
    // pointer and a null result here can only mean that memory ran out.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (counting) {
        allocated_bytes += static_cast<long long>(size);
        // The usable size is used rather than the requested size because delete only has the
        // pointer and can recover just that figure, which keeps the two counts symmetric.
        live_bytes += static_cast<long long>(malloc_usable_size(p));
        peak_bytes = std::max(peak_bytes, live_bytes);
    }
    return p;
}
void operator delete(void* p) noexcept {
    // Subtracts only while counting; a block freed after its MemoryPeak ends is not subtracted,
    // and the next MemoryPeak resets the counters anyway.
    if (p && counting) live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    // The sized form ignores the size and defers to the unsized one, so both delete paths count a
    // block the same way.
    operator delete(p);
}

using namespace lumarth::mail;

namespace {

std::string fixture(const std::string& name) {
    // Fixtures sit under the build-defined LUMARTH_TEST_FIXTURES directory; binary mode keeps CRLF
    // line ends and 8-bit bytes exactly as stored, which header and charset handling see.
    std::ifstream file(std::string(LUMARTH_TEST_FIXTURES) + "/mail/messages/" + name,
                       std::ios::binary);
    std::stringstream buffer;
    // Streaming the whole file buffer copies the file in one step, whatever its size.
    buffer << file.rdbuf();
    return buffer.str();
}

// The most memory held at once, above what was held when it started, by what runs on this thread
// while it is alive.
class MemoryPeak {
public:
    // Resetting all three counters makes every reading relative to this moment; a second
    // MemoryPeak on the same thread resets them again, so the outer one's figures would be lost.
    MemoryPeak() {
        live_bytes = 0;
        peak_bytes = 0;
        allocated_bytes = 0;
        counting = true;
    }
    // Only switches counting off and keeps the values; the tests read bytes() or allocated() while
    // the object is still alive.
    ~MemoryPeak() { counting = false; }
    long long bytes() const { return peak_bytes; }
    // All it allocated, whether held at once or not.
    long long allocated() const { return allocated_bytes; }
};

// Passes a fixed mailbox "box" and uid 7. A failed render records a non-fatal expectation failure
// and returns a default CachedMessage, so the calling test goes on and reports its own mismatches
// too.
CachedMessage render(const std::string& raw, const InboxLookups& lookups = {},
                     const SenderClassifier& classify = {}) {
    auto cached = render_message("box", 7, raw, lookups, classify);
    EXPECT_TRUE(cached.has_value());
    return cached ? *cached : CachedMessage{};
}

}  // namespace

// A text/plain message yields no HTML, no frame URL and no view document. It finds two links: an
// http link whose shown text is its own href, so it cannot mislead, and a mailto link. The Date
// header becomes UTC ISO form with milliseconds.
TEST(RenderMessage, PlainTextLinks) {
    CachedMessage cached = render(fixture("plain-text-link.eml"));
    const InboxMessage& m = cached.message;
    EXPECT_FALSE(m.html);
    EXPECT_FALSE(m.frame_url.has_value());
    EXPECT_EQ(cached.view_document, nullptr);
    ASSERT_EQ(m.links.size(), 2u);
    EXPECT_EQ(m.links[0].href, "https://example.com/page");
    EXPECT_EQ(m.links[0].text, m.links[0].href);
    EXPECT_EQ(m.links[0].host, "example.com");
    EXPECT_FALSE(m.links[0].misleading);
    EXPECT_EQ(m.links[1].href, "mailto:help@example.com");
    EXPECT_EQ(m.date, "2025-07-01T08:00:00.000Z");
    EXPECT_EQ(m.from, (MessageAddress{"News", "news@example.com"}));
    EXPECT_EQ(m.subject, "Plain");
}

TEST(RenderMessage, HtmlNewsletter) {
    CachedMessage cached = render(fixture("html-newsletter.eml"));
    const InboxMessage& m = cached.message;
    EXPECT_TRUE(m.html);
    ASSERT_NE(cached.view_document, nullptr);
    // The view document starts with the fixed template head and contains the word script nowhere
    // at all.
    EXPECT_TRUE(cached.view_document->starts_with("<!doctype html><html><head><meta charset"));
    EXPECT_EQ(cached.view_document->find("script"), std::string::npos);
    EXPECT_EQ(m.text, "Weekly news in plain text.");
    EXPECT_EQ(m.subject, "Weekly news \u2014 issue 5");
    EXPECT_TRUE(m.unsubscribe);
    EXPECT_EQ(m.inline_images, 1u);
    // One tracker is blocked while no remote image is, so trackers are counted apart from other
    // remote images.
    EXPECT_EQ(m.trackers_blocked, 1u);
    EXPECT_EQ(m.remote_images_blocked, 0u);
    ASSERT_EQ(m.links.size(), 1u);
    // The link is marked misleading, and its host keeps its full form so the lookalike leading
    // labels stay visible.
    EXPECT_TRUE(m.links[0].misleading);
    EXPECT_EQ(m.links[0].host, "login.bank.com.evil.example");
    // The display name names bank.com; the address is at mailer.net.
    EXPECT_EQ(m.from_claims, "bank.com");
    // The group form: its members are the list's addresses in order.
    ASSERT_EQ(m.to.size(), 3u);
    // Three recipients come out of the To list, with the group's members placed in the same vector
    // in their order.
    EXPECT_EQ(m.to[1], (MessageAddress{"B", "b@example.org"}));
    // An address without a display name gives nullopt for the name, not an empty string.
    EXPECT_EQ(m.cc, (std::vector<MessageAddress>{{std::nullopt, "d@example.org"}}));
    EXPECT_EQ(m.reply_to, (MessageAddress{std::nullopt, "replies@example.com"}));
    EXPECT_EQ(m.date, "2025-07-02T13:30:00.000Z");
    // The related picture with a Content-ID is part of the HTML; the PDF is an attachment.
    ASSERT_EQ(m.attachments.size(), 1u);
    // Attachment equality compares name, size and content type together.
    EXPECT_EQ(m.attachments[0], (MessageAttachment{"report.pdf", 9, "application/pdf"}));
}

TEST(RenderMessage, Attachments) {
    // A part with no name is shown as Unnamed attachment with the octet-stream type, embedded
    // messages keep message/rfc822, and the list follows the order of the parts.
    const InboxMessage m = render(fixture("attachments.eml")).message;
    std::vector<std::string> names;
    for (const auto& a : m.attachments) names.push_back(a.name + " " + a.content_type);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Unnamed attachment application/octet-stream",
                                        "Forwarded mail message/rfc822",
                                        "Re: order.eml message/rfc822", "pic2.png image/png"}));
    EXPECT_EQ(m.attachments[0].size, 4u);
    // A part without a type is plain text, so it joins the text view.
    EXPECT_EQ(m.text, "See attached.\n\nno content type header: plain text, part of the text view");
}

// from_claims holds a domain only when the display name names one the address does not belong to.
// The same domain or any subdomain of it clears the claim. An address under an unrecognized
// top-level name, or one with no @ at all, leaves the claim standing.
TEST(RenderMessage, FromClaims) {
    struct Row {
        const char* name;
        std::string from;
        std::optional<std::string> claims;
    };
    const std::vector<Row> rows = {
        {"no domain in the name", "\"Support Team\" <help@mailer.net>", std::nullopt},
        {"name names another domain", "\"bank.com Security\" <a@mailer.net>", "bank.com"},
        {"address in that domain", "\"bank.com Security\" <a@bank.com>", std::nullopt},
        {"address in a subdomain", "\"bank.com Security\" <a@mail.bank.com>", std::nullopt},
        {"no name", "a@mailer.net", std::nullopt},
        {"address under an unlisted top-level name", "\"bank.com Security\" <a@bank.invalidtld>",
         "bank.com"},
        {"address without @", "\"bank.com Security\" <security>", "bank.com"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the From header varies, so a minimal message of From, Subject and a one-line body
        // is enough.
        std::string raw = "From: " + row.from + "\r\nSubject: s\r\n\r\nbody\r\n";
        EXPECT_EQ(render(raw).message.from_claims, row.claims);
    }
}

// The canary matches only when the lookups list the alias; the same message with empty lookups
// gives none, so the match depends on the lookups and not on the message alone.
TEST(RenderMessage, Canary) {
    InboxLookups lookups;
    lookups.aliases = {{"shop-alias@zedove.example", "Shop"}};
    const InboxMessage m = render(fixture("canary-original-to.eml"), lookups).message;
    EXPECT_EQ(m.canary, (CanaryMatch{"shop-alias@zedove.example", "Shop"}));
    EXPECT_FALSE(render(fixture("canary-original-to.eml")).message.canary.has_value());
}

// When a header repeats, the later one wins for both Subject and From. A Date that cannot be
// parsed leaves date empty instead of failing the whole render.
TEST(RenderMessage, LastHeaderCountsAndBadDates) {
    const InboxMessage m = render(fixture("repeated-headers.eml")).message;
    EXPECT_EQ(m.subject, "second subject");
    EXPECT_EQ(m.from, (MessageAddress{"Second", "second@example.com"}));
    EXPECT_FALSE(m.date.has_value());
}

// A latin1 HTML-only message still gets a text view in UTF-8, an invalid charset still yields
// readable words, and a broken boundary still leaves the HTML found.
TEST(RenderMessage, CharsetsAndBrokenStructure) {
    EXPECT_EQ(render(fixture("html-only-latin1.eml")).message.text,
              "caf\u00e9 \u00e0 la cr\u00e8me");
    const InboxMessage invalid = render(fixture("invalid-charset.eml")).message;
    EXPECT_NE(invalid.text.find("and"), std::string::npos);
    const CachedMessage broken = render(fixture("broken-boundary.eml"));
    EXPECT_TRUE(broken.message.html);
}

TEST(RenderMessage, LongTextIsCutOnACharacterBoundary) {
    std::string body;
    while (body.size() < 600'000) body += "\u00e9\u00e9\u00e9 ";
    std::string raw =
        "From: a@example.com\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n" +
        body;
    const InboxMessage m = render(raw).message;
    EXPECT_TRUE(m.text_truncated);
    EXPECT_LE(m.text.size(), kMaxTextBytes);
    // Cutting back to a character boundary drops at most three bytes, the longest partial UTF-8
    // sequence, so the text is never much shorter than the limit.
    EXPECT_GE(m.text.size(), kMaxTextBytes - 3);
    // Here a last byte in 0x80..0xBF can only be the second byte of a complete two-byte character.
    // A lead byte (0xC0 and up) or a space would fail this check.
    EXPECT_EQ(static_cast<unsigned char>(m.text.back()) & 0xC0, 0x80) << "ends inside é";
}

TEST(RenderMessage, NotAMessage) {
    // Input that is not a message, and empty input, both give no value at all rather than an empty
    // message.
    EXPECT_FALSE(render_message("box", 1, fixture("not-a-message.eml"), {}).has_value());
    EXPECT_FALSE(render_message("box", 1, "", {}).has_value());
}

TEST(RenderMessage, AStopRequestedEndsTheRenderingWithNothing) {
    // A page of tables far longer than one check interval of the HTML reading.
    std::string rows;
    // Twenty thousand rows of 40 bytes each make 800,000 bytes of HTML, far past one check
    // interval.
    for (int i = 0; i < 20'000; ++i) rows += "<tr><td style=\"color:red\">cell</td></tr>";
    const std::string html_only =
        "From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<table>" + rows +
        "</table>";
    const std::string alternative =
        "From: a@example.com\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nplain\r\n--b\r\nContent-Type: text/html\r\n\r\n<table>" +
        rows + "</table>\r\n--b--\r\n";
    struct Row {
        const char* name;
        std::string raw;
    };
    const Row rows_of_messages[] = {
        {"HTML only, read once for text and page", html_only},
        {"plain and HTML alternatives", alternative},
        {"newsletter", fixture("html-newsletter.eml")},
        {"plain text", fixture("plain-text-link.eml")},
    };
    std::stop_source stop;
    // The stop is requested before any call, so every stopped rendering below starts out with an
    // already stopped token.
    stop.request_stop();
    for (const Row& row : rows_of_messages) {
        SCOPED_TRACE(row.name);
        // A default stop_token has no stop state and can never be stopped. Each row therefore
        // renders without it, which shows that the empty result comes from the stop and not from
        // the input.
        EXPECT_TRUE(render_message("box", 1, row.raw, {}, {}, std::stop_token{}).has_value());
        EXPECT_FALSE(render_message("box", 1, row.raw, {}, {}, stop.get_token()).has_value());
    }
    // The HTML reading looks at the stop itself, for the text alone and for the page.
    const std::string table = "<table>" + rows + "</table>";
    // With only a text limit, read_html reads for text alone and still reports that it stopped.
    EXPECT_TRUE(read_html(table, {.text_limit = kMaxTextBytes, .stop = stop.get_token()}).stopped);
    std::string body;
    std::vector<MessageLink> links;
    EXPECT_TRUE(
        read_html(table, {.body = &body, .links = &links, .stop = stop.get_token()}).stopped);
    // A stopped page reading leaves the body empty rather than partly written.
    EXPECT_TRUE(body.empty());
    // Without a stop, the same call fills the body; this contrast gives the empty body its
    // meaning.
    EXPECT_FALSE(read_html(table, {.body = &body, .links = &links}).stopped);
    EXPECT_FALSE(body.empty());
}

TEST(RenderMessage, Finding) {
    // The classifier receives the sender address, the subject, whether unsubscribe is offered, and
    // the lookups' broker domains. The kind it returns appears in the finding under its camel-case
    // name.
    SenderClassifier classify =
        [](std::string_view sender, std::string_view subject, bool unsub,
           const BrokerDomains& brokers) -> std::optional<SenderClassification> {
        EXPECT_EQ(sender, "news@example.com");
        EXPECT_EQ(subject, "Plain");
        EXPECT_FALSE(unsub);
        EXPECT_TRUE(brokers.contains("broker.example"));
        return SenderClassification{SenderClassification::Kind::security_alert, "example.com"};
    };
    InboxLookups lookups;
    lookups.broker_domains = {"broker.example"};
    const InboxMessage m = render(fixture("plain-text-link.eml"), lookups, classify).message;
    EXPECT_EQ(m.finding, (MessageFinding{"securityAlert", "example.com"}));
}

TEST(CleanHeaderText, Rules) {
    // Tabs and runs of spaces fold into single spaces, the control bytes and the C1 control
    // character disappear, and both ends are trimmed.
    EXPECT_EQ(clean_header_text(" a\tb\x01\x7f c\xC2\x85 d  "), "a b c d");
    // Six hundred one-byte characters keep 500 bytes, while six hundred two-byte characters keep
    // 1000. The cut is therefore at 500 characters, not 500 bytes.
    EXPECT_EQ(clean_header_text(std::string(600, 'x')).size(), 500u);
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\u00e9";
    EXPECT_EQ(clean_header_text(wide).size(), 1000u);
}

TEST(InboxMessageJson, KeysInOrder) {
    const InboxMessage m = render(fixture("plain-text-link.eml")).message;
    std::vector<std::string> keys;
    // ordered_json keeps insertion order, so this list is the order to_json writes. The plain
    // message has no frame URL, finding or canary, yet those keys still appear.
    const nlohmann::ordered_json json = to_json(m);
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mailboxId",
                                              "uid",
                                              "from",
                                              "fromClaims",
                                              "to",
                                              "cc",
                                              "replyTo",
                                              "subject",
                                              "date",
                                              "text",
                                              "textTruncated",
                                              "html",
                                              "frameUrl",
                                              "links",
                                              "attachments",
                                              "inlineImages",
                                              "remoteImagesBlocked",
                                              "trackersBlocked",
                                              "unsubscribe",
                                              "finding",
                                              "canary"}));
}

TEST(RenderMessage, TooManyPartsAreNotAllRead) {
    std::string raw = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    // Twenty thousand one-byte attachments come before the only text part.
    for (int i = 0; i < 20'000; ++i) {
        raw += "--b\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n";
    }
    raw += "--b\r\nContent-Type: text/plain\r\n\r\nthe text after them\r\n--b--\r\n";
    const InboxMessage m = render(raw).message;
    // The count lands between 9,000 and 10,000, so reading stops at a cap on parts well before the
    // text part at the end.
    EXPECT_GT(m.attachments.size(), 9'000u);
    EXPECT_LE(m.attachments.size(), 10'000u);
    // The text part was never read: the text says it is cut.
    EXPECT_EQ(m.text.find("the text after them"), std::string::npos);
    // Stopping before the text part is reported as truncated text, even though no text was cut.
    EXPECT_TRUE(m.text_truncated);
}

// Lines that only start with "--" (rules, signature marks, list dashes) are not MIME boundaries:
// a text full of them is read whole.
TEST(RenderMessage, DashLinesAreNotBoundaries) {
    std::string lines;
    // Twelve thousand lines all start with two dashes. A reader that treated each one as a
    // possible boundary could stop early or run into a limit, which text_truncated staying false
    // rules out.
    for (int i = 0; i < 12'000; ++i) lines += "-- line " + std::to_string(i) + "\r\n";
    struct Row {
        const char* name;
        std::string raw;
    };
    const std::vector<Row> rows = {
        {"plain text message",
         "From: a@example.com\r\nContent-Type: text/plain\r\n\r\n" + lines + "the end\r\n"},
        {"text part of a multipart message",
         "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"b-1\"\r\n\r\n"
         "--b-1\r\nContent-Type: text/plain\r\n\r\n" +
             lines + "the end\r\n--b-1--\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const InboxMessage m = render(row.raw).message;
        // Finding the last dash line, and then the end after it, shows that the whole body reached
        // the text in order.
        const std::size_t last_line = m.text.find("-- line 11999");
        ASSERT_NE(last_line, std::string::npos);
        EXPECT_NE(m.text.find("the end", last_line), std::string::npos);
        EXPECT_FALSE(m.text_truncated);
    }
}

TEST(ViewDocument, Template) {
    // The template sets a content security policy that allows only inline styles and data: images
    // and fonts. It sends no referrer, and it styles anchors and renamed lumarth-was-a elements as
    // inert links. The body is placed unchanged between the fixed head and the closing tags.
    EXPECT_EQ(view_document("<p>x</p>"),
              "<!doctype html><html><head><meta charset=\"utf-8\"><meta "
              "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
              "'unsafe-inline'; img-src data:; font-src data:\"><meta name=\"referrer\" "
              "content=\"no-referrer\"><style>html{color-scheme:light}body{margin:0;padding:16px;"
              "box-sizing:border-box;background:#fff;color:#1d2026;font:14px/1.5 'Segoe "
              "UI',system-ui,sans-serif;"
              "overflow-wrap:anywhere}img{max-width:100%;height:auto}table{max-width:100%}"
              "a,span:where(.lumarth-was-a){color:#2456a6;text-decoration:underline;cursor:default;"
              "pointer-events:none}:where(.lumarth-was-rp){display:none}</style></head>"
              "<body><p>x</p></body></html>");
}

namespace {

// A start tag of `size` bytes whose attributes all have names of their own.
std::string tag_of_distinct_names(std::size_t size) {
    std::string tag = "<p";
    // Each attribute adds at least six bytes, as in " a0=1", and longer numbers add more. The loop
    // stops at the first length at or over size, then closes the tag.
    for (int i = 0; tag.size() < size; ++i) tag += " a" + std::to_string(i) + "=1";
    return tag + ">";
}

std::uint64_t tokenizer_work(const std::string& html) {
    lumarth::mail::html::Tokenizer tokenizer(html);
    // Draining every token drives the tokenizer over the whole input, so work() reports the total
    // steps it counted.
    while (tokenizer.next()) {
    }
    return tokenizer.work();
}

}  // namespace

TEST(Tokenizer, ATagOfManyNamesCostsWorkInProportionToItsLength) {
    // Four times the tag, about four times the work (n log n for the check of repeated names):
    // a check that shifts the names seen so far for each new one does sixteen times the work.
    const std::uint64_t quarter = tokenizer_work(tag_of_distinct_names(64 * 1024));
    const std::uint64_t whole = tokenizer_work(tag_of_distinct_names(256 * 1024));
    // A check that is quadratic in the number of names would cost sixteen times the quarter. Five
    // times leaves room for the log factor and fixed overhead.
    EXPECT_LT(whole, 5 * quarter) << quarter << " steps, then " << whole;
    // The same for text around it, as a baseline of the steps per byte.
    EXPECT_LT(tokenizer_work("<p>" + std::string(256 * 1024, 'x')), whole);
}

TEST(Tokenizer, ARepeatedNameKeepsItsFirstValueInTagsOfAnySize) {
    auto names = [](int from, int to) {
        std::string out;
        // Appends " nN=N" for each N from from up to, but not including, to.
        for (int i = from; i < to; ++i) out += " n" + std::to_string(i) + "=" + std::to_string(i);
        return out;
    };
    struct Row {
        const char* name;
        std::string html;
    };
    // The rows place a repeat after sixteen names, among the first sixteen before many more,
    // across hundreds of names, and hundreds of times behind a long run of spaces. A final row
    // repeats names that have no value.
    const Row rows[] = {
        {"few names", "<p a=1 b=2 a=3 B=4>"},
        {"sixteen then a repeat of the first", "<p" + names(0, 16) + " n0=late>"},
        {"repeat among the first sixteen, then many",
         "<p" + names(0, 8) + " n3=x" + names(8, 40) + ">"},
        {"many, each twice", "<p" + names(0, 100) + names(0, 100) + ">"},
        {"many repeats of one name", "<p" + names(0, 20) + std::string(2000, ' ') +
                                         [] {
                                             std::string r;
                                             for (int i = 0; i < 500; ++i) r += " n7=r";
                                             return r;
                                         }() +
                                         " last=1>"},
        {"repeats without values", "<p" + names(0, 30) + " n29 n1 solo n1>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lumarth::mail::html::Tokenizer tokenizer(row.html);
        const auto* token = tokenizer.next();
        ASSERT_NE(token, nullptr);
        ASSERT_EQ(token->kind, lumarth::mail::html::TokenKind::start_tag);
        // What browsers keep: the first occurrence of each name, in source order.
        std::vector<std::pair<std::string, std::string>> expected;
        std::map<std::string, bool> seen;
        // The expected list parses the rows' own simple syntax: strip "<p" and ">", split on
        // spaces, lower-case each name and take the value after the first '='. This works only
        // because no row puts a space or a quote in a value.
        std::string_view rest = std::string_view(row.html).substr(2);
        rest.remove_suffix(1);
        while (!rest.empty()) {
            std::size_t start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            std::string_view word = rest.substr(0, rest.find(' '));
            rest.remove_prefix(word.size());
            std::string name(word.substr(0, word.find('=')));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value(word.find('=') == std::string_view::npos
                                  ? std::string_view()
                                  : word.substr(word.find('=') + 1));
            // map's operator[] default-inserts false for a name not yet seen, so only the first
            // occurrence of each name is appended.
            if (!seen[name]) expected.emplace_back(name, value);
            seen[name] = true;
        }
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& a : token->tag->attributes()) got.emplace_back(a.name, a.value);
        EXPECT_EQ(got, expected);
    }
}

// Where SVG or MathML is the current node a CDATA section is text up to "]]>"; elsewhere
// "<![CDATA[" starts a bogus comment, which the first ">" ends.
TEST(Tokenizer, CdataSectionsOnlyWhereAllowed) {
    using lumarth::mail::html::TokenKind;
    struct Row {
        const char* name;
        std::string html;
        bool allowed;
        std::vector<std::pair<TokenKind, std::string>> tokens;
    };
    // In the row where CDATA is not allowed, the bogus comment ends at the '>' of "<b>", giving
    // "[CDATA[a<b"; the rest becomes text with &amp; decoded. A single or double ']' does not end
    // a section, and only the exact upper-case prefix starts one.
    const Row rows[] = {
        {"markup in it is text", "<![CDATA[a<b>&amp;]]>c", true, {{TokenKind::text, "a<b>&amp;c"}}},
        {"not allowed: a comment to the first \">\"",
         "<![CDATA[a<b>&amp;]]>c",
         false,
         {{TokenKind::comment, "[CDATA[a<b"}, {TokenKind::text, "&]]>c"}}},
        {"brackets that do not end it", "<![CDATA[a]b]]]>c", true, {{TokenKind::text, "a]b]c"}}},
        {"cut off by the end of the input", "<![CDATA[a]]", true, {{TokenKind::text, "a]]"}}},
        {"a line end", "<![CDATA[a\r\nb\rc]]>", true, {{TokenKind::text, "a\nb\nc"}}},
        {"lower case is no CDATA section",
         "<![cdata[a]]>",
         true,
         {{TokenKind::comment, "[cdata[a]]"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lumarth::mail::html::Tokenizer tokenizer(row.html);
        // Each row sets for itself whether CDATA sections are read, as the comment above the test
        // describes for foreign content.
        tokenizer.allow_cdata(row.allowed);
        std::vector<std::pair<TokenKind, std::string>> tokens;
        while (const auto* token = tokenizer.next()) {
            tokens.emplace_back(token->kind, std::string(token->data));
        }
        EXPECT_EQ(tokens, row.tokens);
    }
}

TEST(Tokenizer, AStopIsSeenInsideATagOfAnyLength) {
    struct Row {
        const char* name;
        std::string html;
    };
    const Row rows[] = {
        {"attribute names", "<b>" + tag_of_distinct_names(4 << 20) + "tail"},
        {"one long unquoted value", "<b><p title=" + std::string(4 << 20, 'v') + ">tail"},
        {"a comment", "<b><!--" + std::string(4 << 20, '-') + "-->tail"},
        {"a run of '<'", "<b>" + std::string(4 << 20, '<') + "<i>tail"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::stop_source stop;
        lumarth::mail::html::Tokenizer tokenizer(row.html);
        tokenizer.stop_with(stop.get_token());
        ASSERT_NE(tokenizer.next(), nullptr);  // <b>
        // The stop comes only after the first token, so the tokenizer has to notice it partway
        // through the long construct.
        stop.request_stop();
        const auto* token = tokenizer.next();
        // Text tokens may still come out before the stop is seen; the first result that is not
        // text must be null.
        while (token && token->kind == lumarth::mail::html::TokenKind::text)
            token = tokenizer.next();
        EXPECT_EQ(token, nullptr);
        EXPECT_TRUE(tokenizer.stopped());
        // Stopping within 64 KiB of a 4 MiB input shows that the check runs inside a construct,
        // not only between tokens.
        EXPECT_LT(tokenizer.position(), 64u * 1024) << "of " << row.html.size();
    }
    // Unstopped, the same reading goes to the end.
    lumarth::mail::html::Tokenizer whole(rows[0].html);
    while (whole.next()) {
    }
    EXPECT_FALSE(whole.stopped());
    // Unstopped, the tokenizer's position ends at exactly the input size, so the early position
    // above comes from the stop alone.
    EXPECT_EQ(whole.position(), rows[0].html.size());
}

TEST(Tokenizer, AReaderApartCopiesOnlyWhatTheCurrentTokenHolds) {
    // Inside SVG the page's reader follows a copy of the tokenizer: a copy per SVG element that
    // carried a long comment, doctype or tag read before would cost that length each time.
    const std::string many_svg = [] {
        std::string out;
        for (int i = 0; i < 1000; ++i) out += "<svg></svg>";
        return out;
    }();
    struct Row {
        const char* name;
        std::string html;
    };
    const Row rows[] = {
        {"after a long comment", "<!--" + std::string(1 << 20, 'c') + "-->" + many_svg},
        {"after a long doctype", "<!doctype " + std::string(1 << 20, 'd') + ">" + many_svg},
        {"after a tag of many attributes", tag_of_distinct_names(1 << 20) + many_svg},
    };
    for (const Row& row : rows) {
        // A thousand SVG elements follow a 1 MiB construct. If each copy carried that construct,
        // allocations would total about a thousand MiB. The total allocated, not the peak, must
        // stay under 16 MiB.
        SCOPED_TRACE(row.name);
        std::string body;
        std::vector<MessageLink> links;
        long long allocated = 0;
        {
            MemoryPeak memory;
            read_html(row.html, {.body = &body, .links = &links, .text_limit = kMaxTextBytes});
            allocated = memory.allocated();
        }
        EXPECT_LT(allocated, 16ll << 20) << "for " << row.html.size() << " bytes";
    }
}

// What the page's reader follows of the open elements is bounded however deep the markup nests:
// templates, which hide all that is in them, are only counted past the limit of open elements.
TEST(RenderMessage, DeepNestingHoldsNoMoreThanItsLimit) {
    struct Row {
        const char* name;
        std::string html;
    };
    auto repeat = [](std::string_view piece) {
        // Repeats the piece until there is at least 1 MiB, always ending on a whole piece.
        std::string out;
        while (out.size() < (1u << 20)) out += piece;
        return out;
    };
    const Row rows[] = {
        {"templates", repeat("<template>")},
        {"templates with elements in them", repeat("<template><div><svg><select>")},
        {"elements", repeat("<div>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string body;
        std::vector<MessageLink> links;
        long long peak = 0;
        {
            MemoryPeak memory;
            read_html(row.html, {.body = &body, .links = &links, .text_limit = kMaxTextBytes});
            peak = memory.bytes();
        }
        // About a megabyte of unclosed tags must stay under 8 MiB of held memory, so what is kept
        // of the open elements stops growing past its limit.
        EXPECT_LT(peak, 8ll << 20) << "for " << row.html.size() << " bytes";
    }
}

TEST(RenderMessage, AMessageOfManyDistinctRefusedLinksKeepsTheAnalysisWithinItsBudget) {
    // Each link is read once and refused (no listed scheme); the analysis remembers the hrefs it
    // has read only within 256 KiB, whatever the length of the message.
    auto links_of = [](int count) {
        std::string html;
        // Each link is about 155 bytes and carries its own number, so twenty thousand of them make
        // over 3 MB of HTML. Every link uses a javascript: scheme and is refused.
        for (int i = 0; i < count; ++i) {
            html += "<a href=\"javascript:void(" + std::to_string(i) + ")/" +
                    std::string(120, 'p') + "\">link</a>";
        }
        return html;
    };
    const std::string twenty_thousand = links_of(20'000);
    long long peak = 0;
    {
        std::vector<MessageLink> links;
        MemoryPeak memory;
        analyze_html(twenty_thousand, links);
        peak = memory.bytes();
        EXPECT_TRUE(links.empty());
    }
    // The peak must stay under 512 KiB, twice the 256 KiB the hrefs may use, so memory cannot grow
    // with the number of links.
    EXPECT_LT(peak, 512 * 1024) << "for " << twenty_thousand.size() << " bytes of links";
}

// Charset labels are read as the web's Encoding Standard reads them, in bodies and headers alike:
// the labels mail programs write for windows-1252 text (iso-8859-1, latin1, us-ascii) name it, a
// byte order mark wins over the label, an HTML part without a label in its header takes the one
// its markup declares, and text that declares none is UTF-8 when it is, else windows-1252.
TEST(RenderMessage, CharsetsAsTheWebReadsThem) {
    // The text expected from every row whose bytes are windows-1252 quotes, euro and ellipsis.
    const std::string quoted = "It\u2019s \u201cquoted\u201d \u20ac \u2026";
    struct Row {
        const char* name;
        std::string headers;  // before the blank line; From, To and MIME-Version are added
        std::string body;
        std::string subject;
        std::optional<std::string> from_name;
        std::string text;
    };
    const std::string plain = "Content-Type: text/plain; charset=";
    const std::vector<Row> rows = {
        {"iso-8859-1 text", plain + "iso-8859-1\r\n", "It\x92s \x93quoted\x94 \x80 \x85", "",
         std::nullopt, quoted},
        {"us-ascii text", plain + "us-ascii\r\n", "It\x92s \x93quoted\x94 \x80 \x85", "",
         std::nullopt, quoted},
        {"latin1 quoted, in capitals", plain + "\"LATIN1\"\r\n", "caf\xe9 \x96", "", std::nullopt,
         "caf\u00e9 \u2013"},
        {"no label, not UTF-8", "Content-Type: text/plain\r\n", "It\x92s", "", std::nullopt,
         "It\u2019s"},
        {"no label, UTF-8", "Content-Type: text/plain\r\n", "It\u2019s", "", std::nullopt,
         "It\u2019s"},
        {"unknown label, UTF-8", plain + "x-unknown\r\n", "caf\u00e9", "", std::nullopt,
         "caf\u00e9"},
        {"UTF-8 byte order mark over the label", plain + "iso-8859-1\r\n",
         "\xEF\xBB\xBF"
         "caf\u00e9",
         "", std::nullopt, "caf\u00e9"},
        {"UTF-16LE by its label", plain + "utf-16le\r\nContent-Transfer-Encoding: base64\r\n",
         "YQA92ELe", "", std::nullopt, "a\U0001F642"},
        {"Shift_JIS by an alias", plain + "x-sjis\r\n", "\x93\xfa\x96\x7b\x8c\xea", "",
         std::nullopt, "\u65e5\u672c\u8a9e"},
        {"HTML: the markup's own label", "Content-Type: text/html\r\n",
         "<meta charset=\"windows-1252\"><p>It\x92s</p>", "", std::nullopt, "It\u2019s"},
        {"HTML: the header's label over the markup's", "Content-Type: text/html; charset=utf-8\r\n",
         "<meta charset=\"iso-8859-2\"><p>caf\u00e9</p>", "", std::nullopt, "caf\u00e9"},
        {"iso-8859-1 encoded words",
         "Subject: =?iso-8859-1?q?It=92s_=93quoted=94_=80_=85?=\r\nFrom: "
         "=?ISO-8859-1?Q?Ren=E9_=93R=94?= <r@mail.example>\r\n",
         "x", quoted, "Ren\u00e9 \u201cR\u201d", "x"},
        {"us-ascii encoded word in a quoted name",
         "Subject: =?us-ascii?B?SXSScw==?=\r\nFrom: \"=?us-ascii?q?It=92s?=\" <r@mail.example>\r\n",
         "x", "It\u2019s", "It\u2019s", "x"},
        {"raw 8-bit headers", "Subject: It\x92s \x80 5\r\nFrom: Ren\xe9 <r@mail.example>\r\n", "x",
         "It\u2019s \u20ac 5", "Ren\u00e9", "x"},
        {"raw UTF-8 headers", "Subject: caf\u00e9\r\nFrom: Ren\u00e9 <r@mail.example>\r\n", "x",
         "caf\u00e9", "Ren\u00e9", "x"},
        {"a character split across encoded words",
         "Subject: =?utf-8?q?caf=C3?= =?utf-8?q?=A9?= =?shift_jis?b?kw==?= "
         "=?shift_jis?b?+pZ7?=\r\n",
         "x", "caf\u00e9\u65e5\u672c", std::nullopt, "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string raw = row.headers;
        // A From header is added only when the row gives none, so rows that test the sender's name
        // keep their own and no message has two From headers.
        if (raw.find("From:") == std::string::npos) raw += "From: s@mail.example\r\n";
        // To and MIME-Version complete each message, and the blank line separates the headers from
        // the body.
        raw += "To: r@mail.example\r\nMIME-Version: 1.0\r\n\r\n" + row.body;
        const InboxMessage m = render(raw).message;
        EXPECT_EQ(m.subject, row.subject);
        // Rows that rely on the added From expect no name, since that From is a bare address.
        EXPECT_EQ(m.from.name, row.from_name);
        EXPECT_EQ(m.text, row.text);
    }
}

// The view document of an HTML part in windows-1252 under an iso-8859-1 label holds its text.
TEST(RenderMessage, AViewDocumentHoldsTheTextOfItsCharset) {
    const CachedMessage m = render(
        "From: s@mail.example\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n"
        "<p>It\x92s \x93quoted\x94 \x80 \x85</p>");
    ASSERT_TRUE(m.view_document);
    // The view document must hold the decoded characters rather than the raw bytes, so the charset
    // reaches the page as well as the text view.
    EXPECT_NE(m.view_document->find("<p>It\u2019s \u201cquoted\u201d \u20ac \u2026</p>"),
              std::string::npos)
        << *m.view_document;
}

// A mail as many mail programs write windows-1252 text: labelled iso-8859-1 and us-ascii, with
// its style sheet in a comment and its link colour set with :link.
TEST(RenderMessage, WindowsTextUnderLatin1Labels) {
    const CachedMessage m = render(fixture("windows-1252-under-latin1-labels.eml"));
    const std::string quoted = "It\u2019s \u201cquoted\u201d \u20ac \u2026";
    EXPECT_EQ(m.message.subject, "It\u2019s \u201cquoted\u201d");
    EXPECT_EQ(m.message.from.name, "Ren\u00e9 \u201cR\u201d");
    EXPECT_EQ(m.message.text, quoted);
    ASSERT_TRUE(m.view_document);
    const std::string& view = *m.view_document;
    EXPECT_NE(view.find("<p class=\"note\">" + quoted + "</p>"), std::string::npos) << view;
    // The class selector is rewritten to match both the element itself and an element renamed to a
    // lumarth-was- class.
    EXPECT_NE(view.find(":is(p,:where(.lumarth-was-p)).note{color:#c00}"), std::string::npos);
    const std::string link_colour =
        ".b :is(a,:where(.lumarth-was-a)):where(a,area,.lumarth-was-a):not([href]){color:#fff}";
    // The :link rule is expected in this rewritten form, which matches a, area and renamed anchors
    // that have no href attribute.
    EXPECT_NE(view.find(link_colour), std::string::npos);
    // No comment marker is left: the style sheet inside the comment is applied, while the comment
    // wrapper is dropped from the view.
    EXPECT_EQ(view.find("!--"), std::string::npos) << view;
}
