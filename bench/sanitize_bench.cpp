// The HTML sanitiser against its floor, Gumbo's parse alone of the same text (goal: at most twice
// as long), on a 4 MiB benign newsletter; and the adversarial inputs, each run once in a process
// of its own for its time and peak memory:
//   build/bench/sanitize_bench                      Google Benchmark: sanitiser vs Gumbo
//   build/bench/sanitize_bench --adversarial        every adversarial input, one process each
//   build/bench/sanitize_bench --adversarial NAME   one of them
//   build/bench/sanitize_bench --newsletter FILE    writes the benchmarked newsletter

#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mail/render/message.h"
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
};

std::vector<Adversarial> adversarial_inputs() {
    return {
        {"nested-div", false, [] { return repeat_to("<div>", 840'000 * 5); }},
        {"formatting-amplification", false,
         [] {
             std::string out;
             for (int i = 0; out.size() < kFourMiB - 64; ++i) {
                 out += "<b class=\"c" + std::to_string(i % 5000) + "\"><p>x</p>";
             }
             return out;
         }},
        {"formatting-in-tables", false,
         [] {
             return repeat_to("<table><tr><td><b id=x><i id=y><u id=z>t</td></tr></table>",
                              kFourMiB);
         }},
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
         [] { return repeat_to("<span>", 2'500) + repeat_to("<div></div>x</p>", kFourMiB); }},
        {"many-attributes", false, [] { return "<p " + repeat_to("a=1 b ", kFourMiB) + ">"; }},
        {"unclosed-comment-and-tags", false, [] { return repeat_to("<!--<a <b <i", kFourMiB); }},
        {"message-25-mib", true,
         [] {
             std::string attachment =
                 "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
                 "base64\r\n\r\n" +
                 repeat_to("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkw\r\n", 20 << 20) + "\r\n";
             return message_with_html(newsletter(), attachment);
         }},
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

int run_one(const Adversarial& input) {
    const std::string text = input.make();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    std::string outcome;
    if (input.message) {
        auto cached = mail::render_message("box", 1, text, {});
        outcome =
            cached ? "view " +
                         std::to_string(cached->view_document ? cached->view_document->size() : 0) +
                         " B, text " + std::to_string(cached->message.text.size()) + " B"
                   : "not a message";
    } else {
        std::string body = mail::sanitize_html(text);
        std::vector<mail::MessageLink> links;
        mail::analyze_html(text, links);
        outcome = "body " + std::to_string(body.size()) + " B, " + std::to_string(links.size()) +
                  " links";
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Peak of the whole process (input included) and the input alone.
    std::printf("%-26s %7.3f s  peak %6.1f MB  (input %5.1f MB; %s)\n", input.name, seconds,
                after.ru_maxrss / 1024.0, text.size() / 1048576.0, outcome.c_str());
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
    if (argc >= 2 && std::strcmp(argv[1], "--adversarial") == 0) {
        std::vector<Adversarial> inputs = adversarial_inputs();
        if (argc >= 3) {
            for (const Adversarial& input : inputs) {
                if (input.name == std::string_view(argv[2])) return run_one(input);
            }
            std::fprintf(stderr, "no adversarial input %s\n", argv[2]);
            return 2;
        }
        // One process each, so that each peak is its own.
        for (const Adversarial& input : inputs) {
            std::fflush(stdout);
            pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], "--adversarial", input.name, nullptr);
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
