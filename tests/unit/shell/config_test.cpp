#include "shell/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.h"

using namespace lumarth::shell;

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "font-src 'self'; connect-src ipc: http://ipc.localhost; frame-src http://lmmail.localhost "
    "lmmail://localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

// The directives of a policy by name, each with its sources.
std::vector<std::vector<std::string>> directives(std::string_view policy) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    std::string word;
    auto flush_word = [&] {
        if (!word.empty()) current.push_back(std::move(word));
        word.clear();
    };
    for (char c : policy) {
        if (c == ';') {
            flush_word();
            out.push_back(std::move(current));
            current.clear();
        } else if (c == ' ') {
            flush_word();
        } else {
            word += c;
        }
    }
    flush_word();
    out.push_back(std::move(current));
    return out;
}

}  // namespace

TEST(ShellConfig, WindowAndIdentity) {
    const ShellContext context = generated_context();
    EXPECT_EQ(context.identity.identifier, "app.lumarth.desktop");
    EXPECT_EQ(context.identity.product_name, "Lumarth");
    EXPECT_EQ(context.identity.executable_name, "lumarth");

    const WindowSettings& window = context.window;
    EXPECT_EQ(window.label, "main");
    EXPECT_TRUE(context.assets.get("/" + std::string(window.content)).has_value())
        << "the window's page is not in the asset table";
    EXPECT_EQ(window.title, "Lumarth");
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(1360, 860));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1100, 720));
    EXPECT_FALSE(window.max_size.has_value());
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.visible) << "app_ready shows the window";
    EXPECT_FALSE(window.decorations) << "the interface draws its own title bar";
    EXPECT_TRUE(window.resizable);
    EXPECT_EQ((std::vector<int>{window.background_red, window.background_green,
                                window.background_blue, window.background_alpha}),
              (std::vector<int>{0x0A, 0x0B, 0x0D, 0xFF}));
    EXPECT_EQ(context.content_security_policy, kPolicy);
}

TEST(ShellConfig, UpdaterIsUnconfiguredWithOneHttpsEndpoint) {
    const UpdaterConfig updater = generated_context().updater;
    EXPECT_TRUE(updater.pubkey.empty());
    EXPECT_EQ(updater.windows_install_mode, "passive");
    ASSERT_EQ(updater.endpoints.size(), 1u);
    auto url = lumarth::core::url_parse(updater.endpoints[0]);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->path, "/downloads/updater-linux.json");
}

TEST(ShellConfig, DocumentPolicyAddsScriptHashesToScriptSrcOnly) {
    EXPECT_EQ(content_security_policy_for_document({}), kPolicy);

    const std::string_view hashes[] = {
        "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
        "'sha256-n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg='",
    };
    EXPECT_EQ(content_security_policy_for_document(hashes),
              "default-src 'self'; script-src 'self' "
              "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' "
              "'sha256-n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg='; style-src 'self'; "
              "img-src 'self' data: blob:; font-src 'self'; connect-src ipc: "
              "http://ipc.localhost; frame-src http://lmmail.localhost lmmail://localhost; "
              "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'");

    // Whatever is handed in, the policy keeps its directives and script-src gains only hashes.
    const std::string_view hostile[] = {
        "'sha256-abc='; script-src *",
        "'unsafe-inline'",
        "sha256-abc=",
        "'sha256-'",
        "'sha256-abc= 'unsafe-eval''",
        "'sha256-abc=",
        "",
    };
    EXPECT_EQ(content_security_policy_for_document(hostile), kPolicy);

    const auto built = asset_table().script_hashes();
    ASSERT_FALSE(built.empty());
    const auto parsed = directives(content_security_policy_for_document(built));
    ASSERT_EQ(parsed.size(), directives(kPolicy).size());
    const std::vector<std::string>& script_src = parsed[1];
    ASSERT_EQ(script_src.front(), "script-src");
    EXPECT_EQ(script_src.size(), 2 + built.size());
    for (std::string_view hash : built) {
        EXPECT_EQ(std::ranges::count(script_src, std::string(hash)), 1) << hash;
    }
}

TEST(ShellConfig, PluginPermissions) {
    const Capability capability = generated_context().capability;
    const auto permissions = capability.permissions;
    EXPECT_EQ(permissions.size(), 33u);
    EXPECT_EQ(std::set<std::string_view>(permissions.begin(), permissions.end()).size(), 33u);
    EXPECT_EQ(std::vector<std::string_view>(capability.windows.begin(), capability.windows.end()),
              std::vector<std::string_view>{"main"});
    for (std::string_view permission : permissions) {
        EXPECT_TRUE(plugin_command_permitted(permission)) << permission;
    }

    struct Row {
        const char* command;
        bool permitted;
    };
    const Row rows[] = {
        {"plugin:window|minimize", true},
        {"plugin:window|start_dragging", true},
        {"plugin:opener|open_url", true},
        {"plugin:opener|reveal_item_in_dir", true},
        {"plugin:notification|is_permission_granted", true},
        {"plugin:autostart|enable", true},
        {"plugin:dialog|save", true},
        {"plugin:event|unlisten", true},
        // The interface may not show, hide, resize or move the window, nor open local paths.
        {"plugin:window|set_size", false},
        {"plugin:window|show", false},
        {"plugin:window|hide", false},
        {"plugin:window|set_position", false},
        {"plugin:window|maximize", false},
        {"plugin:opener|open_path", false},
        {"plugin:shell|execute", false},
        {"plugin:updater|check", false},
        {"plugin:fs|read_file", false},
        {"PLUGIN:window|minimize", false},
        {"plugin:window|minimize ", false},
        {"plugin:window|", false},
        {"plugin:window", false},
        {"window|minimize", false},
        {"", false},
        {"app_info", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(plugin_command_permitted(row.command), row.permitted);
    }
}

TEST(ShellConfig, OpenUrlScope) {
    struct Row {
        const char* name;
        std::string_view url;
        bool permitted;
    };
    const Row rows[] = {
        {"https", "https://lumarth.app/account/support", true},
        {"http", "http://example.com/", true},
        {"upper-case scheme", "HTTPS://EXAMPLE.COM/", true},
        {"mixed-case http", "Http://example.com", true},
        {"https with query", "https://example.com/a?b=c#d", true},
        {"mailto", "mailto:help@lumarth.app", true},
        {"upper-case mailto", "MAILTO:help@lumarth.app", true},
        {"mailto with subject", "mailto:help@lumarth.app?subject=Hello%20there", true},
        {"telephone", "tel:1", false},
        {"javascript", "javascript:alert(1)", false},
        {"javascript disguised as a comment", "javascript://example.com/%0Aalert(1)", false},
        {"file", "file:///etc/passwd", false},
        {"data", "data:text/html,<script>alert(1)</script>", false},
        {"ftp", "ftp://example.com/", false},
        {"custom scheme", "lmmail://localhost/", false},
        {"scheme without colon", "https", false},
        {"https without host", "https://", false},
        {"empty", "", false},
        {"mailto without address", "mailto:", false},
        {"scheme only colon", ":", false},
        {"relative path", "/settings", false},
        {"look-alike scheme", "mailtox:help@lumarth.app", false},
        {"mailto prefix of another scheme", "mail:help@lumarth.app", false},
        {"leading space", " https://example.com/", false},
        {"newline inside scheme", "ht\ntps://example.com/", false},
        {"tab inside mailto", "mai\tlto:a@b", false},
        {"trailing newline", "https://example.com/\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(open_url_permitted(row.url), row.permitted);
    }
}
