// The HTML sanitiser against its floor, Gumbo's parse alone of the same text (goal: at most twice
// as long), on a 4 MiB benign newsletter; and the adversarial inputs, each in a process of its own,
// each measured against its floor in the same process: alternated pairs (floor, then rendering's
// work), the median of each and their ratio. The floor of HTML is Gumbo's parse of the same text
// (rendering's work: the one reading that sanitises and analyses it); the floor of a message is
// GMime's parse of it and the decoding of every part (rendering's work: render_message), or where
// the row says, render_message of a plain-text message of the same size.
//   build/bench/sanitize_bench                         Google Benchmark: sanitiser vs Gumbo
//   build/bench/sanitize_bench --adversarial [PAIRS]   every adversarial input, one process each
//   build/bench/sanitize_bench --adversarial-one NAME PAIRS   one of them
//   build/bench/sanitize_bench --newsletter FILE       writes the benchmarked newsletter

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <gumbo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mail/render/message.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/sanitize.h"

using namespace lumarth;

namespace {

constexpr std::size_t kFourMiB = 4 << 20;

std::string repeat_to(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() + unit.size() <= size) out.append(unit);
    return out;
}

// A newsletter as marketing tools write them: nested layout tables, inline styles, a style
// element, links, pictures and a tracking pixel, repeated to 4 MiB.
std::string newsletter() {
    std::string head =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly</title><style>"
        "body{margin:0;background:#f4f4f4}.btn{background:#2456a6;color:#fff;padding:8px 16px;"
        "border-radius:4px}@media (max-width:600px){.col{width:100%!important}}</style></head>"
        "<body><center><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "bgcolor=\"#f4f4f4\"><tr><td align=\"center\">";
    std::string block =
        "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" bgcolor=\"#ffffff\" "
        "style=\"margin:0 auto;font-family:Arial,sans-serif\"><tr><td class=\"col\" "
        "style=\"padding:24px 32px;font-size:16px;line-height:24px;color:#333333\">"
        "<h2 style=\"margin:0 0 12px;color:#111\">A story worth reading</h2>"
        "<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do eiusmod "
        "tempor incididunt ut labore et dolore magna aliqua &mdash; <i>ut enim</i> ad minim "
        "veniam&nbsp;&amp; more.</p><img src=\"https://img.news.example.com/hero/1234.jpg\" "
        "width=\"536\" height=\"240\" alt=\"Hero\" style=\"display:block;border:0\">"
        "<p><a href=\"https://news.example.com/story/1234?utm_source=mail&amp;utm_medium=email\" "
        "class=\"btn\" style=\"text-decoration:none\">Read more</a></p>"
        "<ul><li>First point</li><li>Second point with <span style=\"color:#c00\">colour</span>"
        "</li></ul><font face=\"Georgia\" size=\"2\" color=\"#888888\">Small print</font>"
        "</td></tr></table>\n";
    std::string tail =
        "<img src=\"https://list-manage.com/track/open.php?u=1\" width=\"1\" height=\"1\">"
        "</td></tr></table></center></body></html>";
    std::string out = head;
    while (out.size() + block.size() + tail.size() <= kFourMiB) out += block;
    out += tail;
    return out;
}

// Rows of a table-heavy message, cut to `bytes`, as the inbox benchmark writes them.
std::string table_rows(std::size_t bytes) {
    std::string out = "<html><body><table>";
    for (int i = 0; out.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        out += "<tr><td style=\"padding:4px;color:#333\">Item " + n +
               "</td><td><a href=\"https://shop.example/p/" + n + "?utm_source=news\">Offer " + n +
               "</a></td><td><img src=\"https://cdn.example/" + n +
               ".png\" width=\"40\"></td></tr>\n";
    }
    out.resize(bytes);
    return out;
}

std::size_t gumbo_parse_only(const std::string& html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_BODY;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::size_t children = output->root->v.element.children.length;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return children;
}

void BM_SanitizeNewsletter(benchmark::State& state) {
    static const std::string html = newsletter();
    for (auto _ : state) benchmark::DoNotOptimize(mail::sanitize_html(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeNewsletter)->Unit(benchmark::kMillisecond);

void BM_GumboParseNewsletter(benchmark::State& state) {
    static const std::string html = newsletter();
    for (auto _ : state) benchmark::DoNotOptimize(gumbo_parse_only(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_GumboParseNewsletter)->Unit(benchmark::kMillisecond);

void BM_AnalyzeNewsletter(benchmark::State& state) {
    static const std::string html = newsletter();
    for (auto _ : state) {
        std::vector<mail::MessageLink> links;
        benchmark::DoNotOptimize(mail::analyze_html(html, links));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_AnalyzeNewsletter)->Unit(benchmark::kMillisecond);

std::string message_with_html(const std::string& html, std::string_view extra_parts = "") {
    std::string raw =
        "From: a@example.com\r\nSubject: big\r\nContent-Type: multipart/mixed; "
        "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    raw += html;
    raw += "\r\n";
    raw += extra_parts;
    raw += "--b--\r\n";
    return raw;
}

// An input made first, then timed: HTML goes through sanitize_html and analyze_html (what
// rendering does with it), a message through render_message.
struct Adversarial {
    const char* name;
    bool message;
    std::function<std::string()> make;
    // Measured against the floor: Gumbo's own parse of the markup that tree builders nest deeply
    // takes quadratic time (the floor of those inputs would be the slow part), so they are timed
    // alone.
    bool against_floor = true;
    // A message whose rendering is the floor instead (made first, like the input).
    std::function<std::string()> floor_message = nullptr;
};

// A message of `size` bytes: headers and an HTML part that is one start tag whose attributes all
// have names of their own.
std::string message_of_one_tag(std::size_t size) {
    std::string tag = "<p";
    const std::string head = message_with_html("");
    for (int i = 0; head.size() + tag.size() + 8 < size; ++i)
        tag += " a" + std::to_string(i) + "=1";
    return message_with_html(tag + ">x</p>");
}

// A plain-text message of `size` bytes: the floor of a message of that size.
std::string plain_message(std::size_t size) {
    std::string raw =
        "From: a@example.com\r\nSubject: plain\r\nContent-Type: text/plain; "
        "charset=utf-8\r\n\r\n";
    const std::string_view line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\r\n";
    while (raw.size() + line.size() <= size) raw += line;
    raw.append(size - raw.size(), 'x');
    return raw;
}

std::vector<Adversarial> adversarial_inputs() {
    return {
        {"benign-newsletter", false, newsletter},
        {"nested-div", false, [] { return repeat_to("<div>", 840'000 * 5); }, false},
        {"formatting-amplification", false,
         [] {
             std::string out;
             for (int i = 0; out.size() < kFourMiB - 64; ++i) {
                 out += "<b class=\"c" + std::to_string(i % 5000) + "\"><p>x</p>";
             }
             return out;
         },
         false},
        {"formatting-in-tables", false,
         [] {
             return repeat_to("<table><tr><td><b id=x><i id=y><u id=z>t</td></tr></table>",
                              kFourMiB);
         },
         false},
        {"style-url", false,
         [] {
             return "<style>" +
                    repeat_to("a{background:url(https://x.example/a.png)}url(", kFourMiB) +
                    "</style>";
         }},
        {"million-css-escapes", false,
         [] { return "<p style=\"" + repeat_to("\\72 ", 4'000'000) + "\">x</p>"; }},
        {"hundred-thousand-links", false,
         [] {
             std::string out;
             for (int i = 0; i < 100'000; ++i) {
                 out += "<a href=\"https://x.example/" + std::to_string(i) + "\">link " +
                        std::to_string(i) + "</a>";
             }
             return out;
         }},
        {"deep-spans-then-blocks", false,
         [] { return repeat_to("<span>", 2'500) + repeat_to("<div></div>x</p>", kFourMiB); },
         false},
        {"many-attributes", false, [] { return "<p " + repeat_to("a=1 b ", kFourMiB) + ">"; }},
        // End tags that close nothing, each reaching the tree builder under 511 open elements.
        {"end-tags-closing-nothing", false,
         [] { return repeat_to("<span>", 511 * 6) + repeat_to("</x></b></li></div>", kFourMiB); },
         false},
        {"unclosed-comment-and-tags", false, [] { return repeat_to("<!--<a <b <i", kFourMiB); },
         false},
        // The inbox benchmark's message (bench/inbox_read.sh) and a plain newsletter, 2 MiB each:
        // their peak memory is that of rendering alone, without the fetch.
        {"table-message-2-mib", true, [] { return message_with_html(table_rows(2 << 20)); }},
        {"newsletter-message-2-mib", true,
         [] { return message_with_html(newsletter().substr(0, 2 << 20)); }},
        {"message-25-mib", true,
         [] {
             std::string attachment =
                 "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
                 "base64\r\n\r\n" +
                 repeat_to("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkw\r\n", 20 << 20) + "\r\n";
             return message_with_html(newsletter(), attachment);
         }},
        // One tag of 1 MiB of attributes against a plain message of the same size, rendered
        // alike.
        {"one-tag-message-1-mib", true, [] { return message_of_one_tag(1 << 20); }, true,
         [] { return plain_message(1 << 20); }},
        {"broken-boundaries", true,
         [] {
             return "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
                    repeat_to(
                        "--b\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n<p>x\r\n",
                        8 << 20);
         }},
        {"invalid-charsets", true,
         [] {
             std::string raw =
                 "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
             for (int i = 0; i < 2000; ++i) {
                 raw += "--b\r\nContent-Type: text/plain; charset=x-bogus-" + std::to_string(i) +
                        "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                        repeat_to("\xff\xfe\xc3", 2000) + "\r\n";
             }
             return raw + "--b--\r\n";
         }},
    };
}

// GMime's parse of a message and the decoding of each of its parts: the floor of rendering one.
std::size_t gmime_parse_and_decode(const std::string& raw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    std::size_t decoded = 0;
    if (message) {
        GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
        do {
            GMimeObject* part = g_mime_part_iter_get_current(iter);
            if (!part || !GMIME_IS_PART(part)) continue;
            GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part));
            if (!wrapper) continue;
            GMimeStream* sink = g_mime_stream_null_new();
            g_mime_data_wrapper_write_to_stream(wrapper, sink);
            decoded += GMIME_STREAM_NULL(sink)->written;
            g_object_unref(sink);
        } while (g_mime_part_iter_next(iter));
        g_mime_part_iter_free(iter);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return decoded;
}

// What rendering does with the input: the one reading of HTML that sanitises and analyses it, or
// the whole rendering of a message.
std::string render_work(const Adversarial& input, const std::string& text) {
    if (input.message) {
        auto cached = mail::render_message("box", 1, text, {});
        return cached
                   ? "view " +
                         std::to_string(cached->view_document ? cached->view_document->size() : 0) +
                         " B, text " + std::to_string(cached->message.text.size()) + " B"
                   : "not a message";
    }
    std::string body;
    std::vector<mail::MessageLink> links;
    mail::read_html(text, mail::HtmlReadingRequest{.body = &body, .links = &links});
    return "body " + std::to_string(body.size()) + " B, " + std::to_string(links.size()) + " links";
}

std::size_t floor_work(const Adversarial& input, const std::string& text,
                       const std::string& floor_text) {
    if (input.floor_message) {
        auto cached = mail::render_message("box", 1, floor_text, {});
        return cached ? cached->message.text.size() : 0;
    }
    return input.message ? gmime_parse_and_decode(text) : gumbo_parse_only(text);
}

double seconds_of(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The resident set of this process and its peak, in kB (/proc/self/status).
std::pair<long, long> resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
    }
    return {rss, peak};
}

// Forgets the peak so far: the next peak read is that of what runs from here.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

int run_one(const Adversarial& input, int pairs) {
    const std::string text = input.make();
    const std::string floor_text = input.floor_message ? input.floor_message() : std::string();
    g_mime_init();
    std::vector<double> floor_times, times;
    long peak_above = 0;
    std::string outcome;
    for (int i = 0; i < pairs; ++i) {
        if (input.against_floor) {
            floor_times.push_back(
                seconds_of([&] { benchmark::DoNotOptimize(floor_work(input, text, floor_text)); }));
        }
        reset_peak();
        const long before = resident_kb().first;
        times.push_back(seconds_of([&] { outcome = render_work(input, text); }));
        peak_above = std::max(peak_above, resident_kb().second - before);
    }
    const double ours = median(times);
    char versus[64] = "floor        -     ratio     -";
    if (input.against_floor) {
        const double floor_median = median(floor_times);
        std::snprintf(versus, sizeof versus, "floor %8.1f ms  ratio %5.2f", floor_median * 1e3,
                      ours / floor_median);
    }
    std::printf("%-26s ours %8.1f ms  %s  peak +%6.1f MB  (input %5.1f MB; %s)\n", input.name,
                ours * 1e3, versus, peak_above / 1024.0, text.size() / 1048576.0, outcome.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--newsletter") == 0) {
        std::FILE* file = std::fopen(argv[2], "wb");
        if (!file) return 2;
        std::string text = newsletter();
        std::fwrite(text.data(), 1, text.size(), file);
        return std::fclose(file) == 0 ? 0 : 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "--adversarial-one") == 0) {
        for (const Adversarial& input : adversarial_inputs()) {
            if (input.name == std::string_view(argv[2])) return run_one(input, std::atoi(argv[3]));
        }
        std::fprintf(stderr, "no adversarial input %s\n", argv[2]);
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--adversarial") == 0) {
        const std::string pairs = argc >= 3 ? argv[2] : "5";
        // One process each, so that each peak is its own.
        for (const Adversarial& input : adversarial_inputs()) {
            std::fflush(stdout);
            pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], "--adversarial-one", input.name, pairs.c_str(),
                      nullptr);
                _exit(127);
            }
            int status = 0;
            waitpid(child, &status, 0);
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
