#include "mail/sanitize/read.h"

#include <algorithm>

#include "mail/sanitize/analysis.h"
#include "mail/sanitize/css_cache.h"
#include "mail/sanitize/elements.h"
#include "mail/sanitize/html_text.h"
#include "mail/sanitize/prepass.h"
#include "mail/sanitize/serialise.h"
#include "mail/sanitize/tokenizer.h"

namespace lumarth::mail {
namespace {

using html::Token;
using html::Tokenizer;

// The tree builder's one influence on tokenizing in HTML content.
void switch_after(Tokenizer& tokenizer, const Token& token) {
    if (token.kind != html::TokenKind::start_tag) return;
    if (auto state = html::text_state_after(token.tag->name)) tokenizer.switch_to(*state);
}

// The attributes the readers of a page look at; the text looks at none.
bool read_for_page(std::string_view name) {
    return html::useful_attribute(name) || HtmlAnalysis::reads_attribute(name);
}
bool read_for_text(std::string_view) {
    return false;
}

// Looks at the stop token every few thousand tokens: often enough to end within milliseconds,
// rarely enough to cost nothing.
class StopCheck {
public:
    explicit StopCheck(const std::stop_token& stop) : stop_(&stop) {}

    bool stopped() {
        if (stopped_) return true;
        if (countdown_-- == 0) {
            countdown_ = kEvery;
            stopped_ = stop_->stop_requested();
        }
        return stopped_;
    }

private:
    static constexpr unsigned kEvery = 4096;
    const std::stop_token* stop_;
    unsigned countdown_ = 0;
    bool stopped_ = false;
};

// A reader of the shared token stream that reads apart for a while: inside SVG, MathML or a
// select the tree's input (and inside a template the text) must see the tokens of a tokenizer
// that switches text states there as a browser's does, which is not by the names of tags alone
// (and reads CDATA sections in SVG and MathML). It then follows a copy of the shared tokenizer,
// and comes back to the shared stream at the first point where both tokenizers stand at the same
// place in the same state; from there on they give the same tokens.
template <typename Reader>
class Lane {
public:
    explicit Lane(Reader* reader) : reader_(reader) {}

    bool wants_shared() const { return reader_ && !own_ && !ended(); }
    bool apart() const { return reader_ && own_ && !ended(); }

    // A token of the shared stream, before the shared tokenizer switches its text state.
    void take_shared(const Token& token, const Tokenizer& shared) {
        reader_->take(token);
        if (!reader_->reads_apart()) return;
        own_.emplace(shared);
        follow(*own_, token);
    }

    // Reads the lane's own stream up to where the shared one stands (to its end once the shared
    // one ended), and joins the shared stream where it can.
    void catch_up(const Tokenizer& shared, bool shared_ended, StopCheck& stop) {
        if (!apart()) return;
        if (!shared_ended && !shared.at_boundary()) return;
        Tokenizer& own = *own_;
        while (!ended() && !stop.stopped()) {
            if (!shared_ended && own.at_boundary()) {
                if (own.position() == shared.position() && !reader_->reads_apart() &&
                    own.in_data_state() && shared.in_data_state()) {
                    own_.reset();
                    return;
                }
                if (own.position() >= shared.position()) return;
            }
            const Token* token = own.next();
            if (!token) {
                exhausted_ = true;
                return;
            }
            reader_->take(*token);
            follow(own, *token);
        }
    }

private:
    // The reader's own tokenizer after a token: a reader that knows how the text after each
    // token is read says so; the others read apart without switching.
    void follow(Tokenizer& own, const Token& token) {
        if constexpr (requires(const Reader& r) { r.text_state(); }) {
            if (auto state = reader_->text_state()) own.switch_to(*state);
            own.allow_cdata(reader_->cdata_allowed());
        } else {
            if (!reader_->reads_apart()) switch_after(own, token);
        }
    }

    bool ended() const {
        if (exhausted_) return true;
        if constexpr (requires(const Reader& r) { r.cut(); }) return reader_->cut();
        return false;
    }

    Reader* reader_;
    std::optional<Tokenizer> own_;
    bool exhausted_ = false;  // its own stream reached the end of the input
};

}  // namespace

HtmlReading read_html(std::string_view html, const HtmlReadingRequest& request) {
    HtmlReading reading;
    CssCache css;
    std::optional<HtmlAnalysis> analysis;
    if (request.links) analysis.emplace(*request.links, css);
    // The compact tree builder takes the tree's input as it is written, a chunk at a time, so
    // that it is never held whole; Gumbo needs it whole.
    constexpr std::size_t kTreeChunk = 64 * 1024;
    const bool compact = request.body && request.tree_builder == TreeBuilder::compact;
    std::optional<html::TreeInput> tree;
    // Room for what it holds at most (a chunk and what came with the token that filled it), or
    // for all of a small HTML's (references and quoted attributes make it a little longer).
    const std::size_t tree_room = std::min(2 * kTreeChunk, html.size() + html.size() / 2 + 64);
    if (request.body) tree.emplace(css, compact ? tree_room : html.size(), !compact);
    const std::size_t body_start = request.body ? request.body->size() : 0;
    const std::size_t outline_start = request.outline ? request.outline->size() : 0;
    std::optional<CompactBody> compact_body;
    if (compact) {
        // The body is rarely longer than the HTML: room for it at once, rather than growing it
        // by copies (pages of the room it does not take are never touched).
        request.body->reserve(body_start + html.size() + html.size() / 8);
        compact_body.emplace(css, *request.body, request.outline);
    }
    bool gave_up = false;
    auto drain = [&] {
        if (!compact) return;
        std::string& written = tree->written();
        if (written.size() < kTreeChunk) return;
        std::optional<std::size_t> read;
        if (!gave_up) read = compact_body->feed(written, false);
        if (!read) {
            gave_up = true;
            written.clear();
            return;
        }
        written.erase(0, *read);
    };
    std::optional<TextWriter> text;
    // The text is rarely longer than the HTML it comes from.
    if (request.text_limit) text.emplace(*request.text_limit, html.size());

    Lane<html::TreeInput> tree_lane(tree ? &*tree : nullptr);
    Lane<TextWriter> text_lane(text ? &*text : nullptr);

    StopCheck stop(request.stop);
    Tokenizer shared(html);
    shared.stop_with(request.stop);
    shared.keep_attributes(request.body || request.links ? read_for_page : read_for_text);
    while (analysis || tree_lane.wants_shared() || text_lane.wants_shared() || tree_lane.apart() ||
           text_lane.apart()) {
        if (stop.stopped()) break;
        const Token* token = shared.next();
        if (!token) break;
        if (analysis) analysis->take(*token);
        if (tree_lane.wants_shared()) tree_lane.take_shared(*token, shared);
        if (text_lane.wants_shared()) text_lane.take_shared(*token, shared);
        switch_after(shared, *token);
        tree_lane.catch_up(shared, false, stop);
        text_lane.catch_up(shared, false, stop);
        drain();
    }
    tree_lane.catch_up(shared, true, stop);
    text_lane.catch_up(shared, true, stop);
    // The tree builder, the longest step left, is not started for a reading nobody waits for.
    if (stop.stopped() || request.stop.stop_requested()) {
        reading.stopped = true;
        return reading;
    }

    if (analysis) reading.counts = analysis->finish();
    if (text) {
        reading.text = text->finish();
        reading.text_cut = text->cut();
    }
    if (tree) {
        TreeBuilder built = TreeBuilder::gumbo;
        if (!compact) {
            serialise_body(tree->finish(), css, *request.body, TreeBuilder::gumbo,
                           TreeOutline{request.outline, tree->gumbo_names()});
        } else if (!gave_up && compact_body->feed(tree->finish(), true)) {
            built = TreeBuilder::compact;
            if (request.gumbo_differs) *request.gumbo_differs = compact_body->gumbo_differs();
        } else {
            // The compact builder gave up on input already gone: Gumbo reads it again, whole.
            compact_body.reset();
            request.body->resize(body_start);
            if (request.outline) request.outline->resize(outline_start);
            tree.reset();
            HtmlReading again =
                read_html(html, HtmlReadingRequest{.body = request.body,
                                                   .stop = request.stop,
                                                   .tree_builder = TreeBuilder::gumbo,
                                                   .outline = request.outline});
            if (again.stopped) {
                reading.stopped = true;
                return reading;
            }
        }
        if (request.built_by) *request.built_by = built;
    }
    return reading;
}

}  // namespace lumarth::mail
