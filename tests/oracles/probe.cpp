// Prints what the sanitiser, the tokenizer and the URL parser make of a file, for the oracle
// checks in this folder: `probe MODE FILE` with MODE one of tokens, sanitize, view, urls, message,
// bodies (FILE holds a JSON list of HTML texts: for each, the body and view document, and the
// tree each tree builder built), or `probe grammar SEED COUNT`: the same for COUNT texts of the
// fuzz target's grammar, from bytes of a generator seeded with SEED.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/html_grammar.h"
#include "core/url.h"
#include "mail/render/message.h"
#include "mail/sanitize/read.h"
#include "mail/sanitize/sanitize.h"
#include "mail/sanitize/tokenizer.h"

using namespace lumarth;

namespace {

nlohmann::json tokens(const std::string& input) {
    nlohmann::json out = nlohmann::json::array();
    mail::html::Tokenizer tokenizer(input);
    while (const mail::html::Token* token = tokenizer.next()) {
        nlohmann::json t;
        switch (token->kind) {
            case mail::html::TokenKind::start_tag: {
                t["type"] = "startTag";
                t["tagName"] = token->tag->name;
                t["attrs"] = nlohmann::json::array();
                for (const auto& a : token->tag->attributes()) {
                    t["attrs"].push_back({{"name", a.name}, {"value", a.value}});
                }
                t["selfClosing"] = token->tag->self_closing;
                // The same text states as a parser feeding back into its tokenizer in HTML
                // content.
                if (auto state = mail::html::text_state_after(token->tag->name)) {
                    tokenizer.switch_to(*state);
                }
                break;
            }
            case mail::html::TokenKind::end_tag:
                t["type"] = "endTag";
                t["tagName"] = token->tag->name;
                break;
            case mail::html::TokenKind::text:
                t["type"] = "text";
                t["text"] = std::string(token->data);
                break;
            case mail::html::TokenKind::comment:
                t["type"] = "comment";
                t["text"] = std::string(token->data);
                break;
            case mail::html::TokenKind::doctype:
                t["type"] = "doctype";
                t["name"] = std::string(token->data);
                break;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The body and view document of the HTML, and the tree each builder built (the compact one's
// only where it built it).
nlohmann::json bodies(const std::string& html) {
    std::string body, tree, gumbo_body, gumbo_tree;
    mail::TreeBuilder built_by = mail::TreeBuilder::gumbo;
    bool gumbo_differs = false;
    mail::read_html(html, mail::HtmlReadingRequest{.body = &body,
                                                   .built_by = &built_by,
                                                   .gumbo_differs = &gumbo_differs,
                                                   .outline = &tree});
    mail::read_html(html, mail::HtmlReadingRequest{.body = &gumbo_body,
                                                   .tree_builder = mail::TreeBuilder::gumbo,
                                                   .outline = &gumbo_tree});
    return {{"html", html},
            {"body", body},
            {"view", mail::view_document(body)},
            {"builder", built_by == mail::TreeBuilder::compact ? "compact" : "gumbo"},
            {"gumboDiffers", gumbo_differs},
            {"tree", tree},
            {"gumboBody", gumbo_body},
            {"gumboTree", gumbo_tree}};
}

void print(const nlohmann::json& out) {
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "grammar") {
        std::mt19937 random(static_cast<unsigned>(std::stoul(argv[2])));
        nlohmann::json out = nlohmann::json::array();
        for (unsigned long i = 0, n = std::stoul(argv[3]); i < n; ++i) {
            std::vector<std::uint8_t> bytes(8 + random() % 48);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            out.push_back(bodies(fuzz::grammar_markup(bytes)));
        }
        print(out);
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: probe tokens|sanitize|view|urls|message|bodies FILE\n"
                     "       probe grammar SEED COUNT\n";
        return 2;
    }
    std::string mode = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string input = buffer.str();

    if (mode == "tokens") {
        std::cout << tokens(input).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (mode == "sanitize") {
        std::cout << mail::sanitize_html(input);
    } else if (mode == "view") {
        std::cout << mail::view_document(mail::sanitize_html(input));
    } else if (mode == "urls") {
        nlohmann::json out = nlohmann::json::array();
        std::istringstream lines(input);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') continue;
            auto url = core::url_parse_link(line);
            out.push_back({{"input", line},
                           {"href", url ? nlohmann::json(url->serialize()) : nlohmann::json()}});
        }
        std::cout << out.dump();
    } else if (mode == "bodies") {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& html : nlohmann::json::parse(input)) {
            out.push_back(bodies(html.get<std::string>()));
        }
        print(out);
    } else if (mode == "message") {
        auto cached = mail::render_message("probe", 1, input, mail::InboxLookups{});
        nlohmann::json out = {{"parsed", cached.has_value()}};
        if (cached && cached->view_document) out["view"] = *cached->view_document;
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        std::cerr << "unknown mode " << mode << "\n";
        return 2;
    }
    return 0;
}
