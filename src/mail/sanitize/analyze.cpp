#include <algorithm>
#include <charconv>

#include "core/url.h"
#include "core/utf8.h"
#include "mail/sanitize/analysis.h"
#include "mail/sanitize/patterns.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/utf8_append.h"

namespace lumarth::mail {
namespace {

constexpr std::size_t kMaxGatheredText = 800;

constexpr std::string_view kTrackerPathFragments[] = {
    "/track/open", "/open.php", "/wf/open", "/email/open",        "/trk/open",
    "/open.aspx",  "/emimp/",   "/beacon",  "email_open_log_pic", "/pixel",
};

void add(std::uint32_t& count, std::uint32_t more) {
    count = count > UINT32_MAX - more ? UINT32_MAX : count + more;
}

// An attribute's leading digits as an unsigned 32-bit number; none without digits or when too
// large.
std::optional<std::uint32_t> dimension(const std::string* value) {
    if (!value) return std::nullopt;
    std::string_view v = core::trim_unicode_white_space(*value);
    std::size_t digits = 0;
    while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    std::uint32_t number = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + digits, number);
    if (ec != std::errc{} || end != v.data() + digits) return std::nullopt;
    return number;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` ends with `lower_suffix` (lower case), in any case; looked at from the end, where
// the hosts of a mail mostly differ already.
bool ends_with_lower(std::string_view text, std::string_view lower_suffix) {
    if (text.size() < lower_suffix.size()) return false;
    const char* end = text.data() + text.size();
    for (std::size_t i = 1; i <= lower_suffix.size(); ++i) {
        if (ascii_lower(end[-static_cast<std::ptrdiff_t>(i)]) !=
            lower_suffix[lower_suffix.size() - i]) {
            return false;
        }
    }
    return true;
}

// Pictures are many in a mail and tracker hosts few: the host is compared in place, in any case,
// rather than lower-cased into a copy first.
bool is_tracker_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    for (std::string_view entry : tracker_hosts()) {
        if (!ends_with_lower(host, entry)) continue;
        if (host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

constexpr bool fragments_start_with_slash_or_e() {
    for (std::string_view fragment : kTrackerPathFragments) {
        if (fragment.empty() || (fragment[0] != '/' && fragment[0] != 'e')) return false;
    }
    return true;
}
static_assert(fragments_start_with_slash_or_e(), "has_tracker_path looks only at '/' and 'e'");

// Whether `text` holds one of the tracker path fragments, in any case: one pass over it, looking
// closer only where a fragment's first character stands.
bool has_tracker_path(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char first = ascii_lower(text[at]);
        if (first != '/' && first != 'e') continue;
        for (std::string_view fragment : kTrackerPathFragments) {
            if (fragment[0] != first || text.size() - at < fragment.size()) continue;
            std::size_t i = 1;
            while (i < fragment.size() && ascii_lower(text[at + i]) == fragment[i]) ++i;
            if (i == fragment.size()) return true;
        }
    }
    return false;
}

// A picture too small or hidden to be seen.
bool unseen(const html::Tag& img) {
    std::optional<std::uint32_t> width = dimension(img.attribute("width"));
    std::optional<std::uint32_t> height = dimension(img.attribute("height"));
    bool tiny = (width && height && *width <= 3 && *height <= 3) ||
                (width && !height && *width <= 1) || (!width && height && *height <= 1);
    if (tiny) return true;
    const std::string* style = img.attribute("style");
    if (!style) return false;
    // Attribute values of the tokenizer are valid UTF-8.
    return utf8_valid(*style)
               ? re2::RE2::PartialMatch(*style, patterns::hidden_style())
               : re2::RE2::PartialMatch(core::utf8_lossy(*style), patterns::hidden_style());
}

// The host part of a plain http(s) address, as written: printable ASCII without escapes, user
// information, brackets or punycode. The URL parser's host of such an address is this text
// lower-cased, or a dotted IPv4 address where it ends in a number; it may still refuse the address
// (a bad port, a character no host has). None for any other address.
std::optional<std::string_view> plain_web_host(std::string_view address) {
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '%' || c == '\\') return std::nullopt;
    }
    auto starts_with_lower = [&](std::string_view prefix) {
        if (address.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    std::size_t start;
    if (starts_with_lower("http:")) {
        start = 5;
    } else if (starts_with_lower("https:")) {
        start = 6;
    } else {
        return std::nullopt;
    }
    while (start < address.size() && address[start] == '/') ++start;
    // (Loops of their own: find_first_of looks each character up in its set with a call.)
    std::size_t authority_end = start;
    while (authority_end < address.size() && address[authority_end] != '/' &&
           address[authority_end] != '?' && address[authority_end] != '#') {
        ++authority_end;
    }
    const std::string_view authority = address.substr(start, authority_end - start);
    const std::string_view host = authority.substr(0, authority.find(':'));
    if (host.empty() || std::any_of(authority.begin(), authority.end(),
                                    [](char c) { return c == '@' || c == '[' || c == ']'; })) {
        return std::nullopt;
    }
    for (std::size_t at = host.find('-'); at != std::string_view::npos;
         at = host.find('-', at + 1)) {
        // "xn--" in any case starts a punycode label, which the parser decodes.
        if (at >= 2 && host.substr(at - 2, 2).find_first_not_of("nNxX") == std::string_view::npos &&
            at + 1 < host.size() && host[at + 1] == '-') {
            return std::nullopt;
        }
    }
    return host;
}

// A picture's address on a tracker's host or with a tracker's path.
bool tracker_address(std::string_view src) {
    std::string address(core::trim_unicode_white_space(src));
    if (address.starts_with("//")) address.insert(0, "https:");
    // Tracker hosts are names: a host that is none, as written, is none once parsed (the parser
    // only lower-cases it, reads it as an IPv4 address or refuses the address), and only a
    // tracker's needs the parser's answer.
    const std::optional<std::string_view> written = plain_web_host(address);
    if (!written || is_tracker_host(*written)) {
        if (auto url = core::url_parse_link(address); url && !url->opaque && !url->host.empty()) {
            if (is_tracker_host(url->host)) return true;
        }
    }
    return has_tracker_path(src);
}

}  // namespace

const std::vector<std::string_view>& tracker_hosts() {
    // Open-tracking and analytics hosts of the large mailing, marketing and analytics services.
    static const std::vector<std::string_view> hosts = {
        "list-manage.com",
        "sendgrid.net",
        "mandrillapp.com",
        "mailgun.org",
        "sparkpostmail.com",
        "mjt.lu",
        "exct.net",
        "hubspotemail.net",
        "rs6.net",
        "createsend.com",
        "google-analytics.com",
        "doubleclick.net",
        "pardot.com",
        "eloqua.com",
        "en25.com",
        "klaviyomail.com",
        "mailtrack.io",
        "yesware.com",
        "mailfoogae.appspot.com",
        "bl-1.com",
        "pstmrk.it",
        "awstrack.me",
        "intercom-mail.com",
        "customer.io",
        "emarsys.net",
        "emltrk.com",
        "omtrdc.net",
        "mixpanel.com",
        "zcsend.net",
        "icptrack.com",
    };
    return hosts;
}

bool HtmlAnalysis::reads_attribute(std::string_view name) {
    return name == "style" || name == "background" || name == "href" || name == "alt" ||
           name == "src" || name == "width" || name == "height";
}

void HtmlAnalysis::remember(std::string href, std::uint32_t listed_at) {
    const std::size_t cost = href.size() + kEntryBytes;
    if (remembered_bytes_ + cost > kMaxRememberedBytes) return;
    remembered_bytes_ += cost;
    read_hrefs_.emplace(std::move(href), listed_at);
}

void HtmlAnalysis::close_link() {
    if (!open_) return;
    std::string_view gathered = core::trim_unicode_white_space(open_->text);
    std::string_view text =
        !gathered.empty() ? std::string_view(open_->text)
                          : (open_->picture_text ? std::string_view(*open_->picture_text) : "");
    // A full list takes no more links; only a text that names a site may still flag one.
    if (links_.size() >= kMaxLinks && !may_name_a_site(text)) {
        open_.reset();
        return;
    }
    // An href read before is not read again: the first link to an address is the one listed and
    // one refused is refused again; only its text may still flag the listed link.
    if (auto known = read_hrefs_.find(open_->href); known != read_hrefs_.end()) {
        if (known->second != kNotListed) flag_if_misleading(links_[known->second], text);
        open_.reset();
        return;
    }
    const LinkOccurrence occurrence = add_link_occurrence(links_, open_->href, text);
    switch (occurrence.kind) {
        case LinkOccurrence::Kind::listed:
            remember(std::move(open_->href), static_cast<std::uint32_t>(occurrence.index));
            break;
        case LinkOccurrence::Kind::not_listed:
            remember(std::move(open_->href), kNotListed);
            break;
        case LinkOccurrence::Kind::not_read:
            break;
    }
    open_.reset();
}

void HtmlAnalysis::finish_style() {
    if (!style_text_) return;
    add(counts_.remote, css_.get(*style_text_).remote_images);
    style_text_.reset();
}

void HtmlAnalysis::take(const html::Token& token) {
    switch (token.kind) {
        case html::TokenKind::start_tag: {
            const html::Tag& tag = *token.tag;
            if (const std::string* style = tag.attribute("style")) {
                add(counts_.remote, css_.get(*style).remote_images);
            }
            if (const std::string* background = tag.attribute("background");
                background && url_kind(*background) == UrlKind::remote) {
                add(counts_.remote, 1);
            }
            const std::string_view name = tag.name;
            if (name == "a") {
                close_link();
                if (const std::string* href = tag.attribute("href")) {
                    open_ = OpenLink{*href, {}, std::nullopt};
                }
            } else if (name == "img") {
                const std::string* alt = tag.attribute("alt");
                if (open_ && alt && !open_->picture_text) {
                    open_->picture_text = std::string(core::trim_unicode_white_space(*alt));
                }
                const std::string* src = tag.attribute("src");
                std::string_view value = src ? std::string_view(*src) : std::string_view();
                switch (url_kind(value)) {
                    case UrlKind::cid:
                        add(counts_.inline_pictures, 1);
                        break;
                    case UrlKind::remote:
                        add(unseen(tag) || tracker_address(value) ? counts_.trackers
                                                                  : counts_.remote,
                            1);
                        break;
                    case UrlKind::data:
                    case UrlKind::other:
                        break;
                }
            } else if (name == "style") {
                style_text_.emplace();
            }
            break;
        }
        case html::TokenKind::end_tag: {
            const std::string_view name = token.tag->name;
            if (name == "style") {
                finish_style();
            } else if (name == "a") {
                close_link();
            }
            break;
        }
        case html::TokenKind::text:
            if (style_text_) {
                style_text_->append(token.data);
            } else if (open_ && open_->text.size() < kMaxGatheredText) {
                open_->text.append(token.data);
            }
            break;
        case html::TokenKind::comment:
        case html::TokenKind::doctype:
            break;
    }
}

HtmlCounts HtmlAnalysis::finish() {
    close_link();
    finish_style();
    return counts_;
}

HtmlCounts analyze_html(std::string_view html, std::vector<MessageLink>& links) {
    return read_html(html, HtmlReadingRequest{.links = &links}).counts;
}

}  // namespace lumarth::mail
