// The relay file's pieces: the key arithmetic and encodings, the value filters, the exact text of
// the file, the destination's extension and the decoding of the service's configuration.

#include "tools/relay/config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/relay/keys.h"

namespace lumarth::tools {
namespace {

using core::Json;

std::array<std::uint8_t, 32> from_hex(std::string_view hex) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// RFC 7748, section 6.1: Alice's key pair.
constexpr std::string_view kAlicePrivate =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kAlicePrivateBase64 = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";

core::RelayPrivateKey alice() {
    const auto bytes = from_hex(kAlicePrivate);
    return core::RelayPrivateKey(std::span<const std::uint8_t, 32>(bytes));
}

TEST(RelayKeys, PublicKeyIsRfc7748AndIgnoresTheClampedBits) {
    const auto public_key = x25519_public_key(alice());
    ASSERT_TRUE(public_key);
    EXPECT_EQ(hex_of(*public_key), kAlicePublic);

    // The key is stored as drawn: bits that clamping clears or sets do not change its public key
    // (WireGuard clamps the same way when it reads the file).
    auto bytes = from_hex(kAlicePrivate);
    bytes[0] ^= 0x07;
    bytes[31] ^= 0xC0;
    const core::RelayPrivateKey unclamped{std::span<const std::uint8_t, 32>(bytes)};
    EXPECT_EQ(x25519_public_key(unclamped), public_key);
    EXPECT_EQ(hex_of(unclamped.bytes()), hex_of(bytes));
}

TEST(RelayKeys, MovedFromKeyIsZero) {
    core::RelayPrivateKey source = alice();
    core::RelayPrivateKey taken(std::move(source));
    EXPECT_EQ(hex_of(taken.bytes()), kAlicePrivate);
    EXPECT_EQ(hex_of(source.bytes()), std::string(64, '0'));  // NOLINT(bugprone-use-after-move)
    core::RelayPrivateKey assigned;
    assigned = std::move(taken);
    EXPECT_EQ(hex_of(taken.bytes()), std::string(64, '0'));  // NOLINT(bugprone-use-after-move)
}

TEST(RelayKeys, Base64Forms) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* standard;
        const char* url;
    };
    const std::vector<Row> rows = {
        {"empty", {}, "", ""},
        {"one byte", {0xFB}, "+w==", "-w"},
        {"two bytes", {0xFB, 0xFF}, "+/8=", "-_8"},
        {"three bytes", {0xFB, 0xFF, 0xBE}, "+/++", "-_--"},
        {"four bytes", {0xFB, 0xFF, 0xBE, 0x00}, "+/++AA==", "-_--AA"},
        {"five bytes", {0xFB, 0xFF, 0xBE, 0x00, 0x10}, "+/++ABA=", "-_--ABA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string standard;
        std::string url;
        base64_append(standard, row.bytes, Base64Form::standard);
        base64_append(url, row.bytes, Base64Form::url_unpadded);
        EXPECT_EQ(standard, row.standard);
        EXPECT_EQ(url, row.url);
        EXPECT_EQ(standard.size(), base64_length(row.bytes.size(), Base64Form::standard));
        EXPECT_EQ(url.size(), base64_length(row.bytes.size(), Base64Form::url_unpadded));
    }
    EXPECT_EQ(base64_length(32, Base64Form::standard), 44u);
    EXPECT_EQ(base64_length(16, Base64Form::url_unpadded), 22u);
}

TEST(RelayKeys, PendingMapIsEmptiedAtSeventeenAndReplacesById) {
    core::AppState state;
    std::vector<std::string> ids;
    for (int i = 0; i < 18; ++i) {
        auto prepared = relay_prepare_key(state);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->request_id.size(), 22u);
        EXPECT_EQ(prepared->public_key.size(), 44u);
        EXPECT_EQ(prepared->request_id.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        ids.push_back(prepared->request_id);
        EXPECT_EQ(state.relay_keys.size(), i < 17 ? static_cast<std::size_t>(i + 1) : 1u);
    }
    for (int i = 0; i < 17; ++i) EXPECT_FALSE(take_pending_relay_key(state, ids[i])) << i;

    // The pending key is the private half of the public key that was answered.
    auto last = take_pending_relay_key(state, ids[17]);
    ASSERT_TRUE(last);
    EXPECT_FALSE(take_pending_relay_key(state, ids[17]));
    EXPECT_TRUE(state.relay_keys.empty());

    insert_pending_relay_key(state, "same", alice());
    insert_pending_relay_key(state, "same", std::move(*last));
    EXPECT_EQ(state.relay_keys.size(), 1u);
    auto replaced = take_pending_relay_key(state, "same");
    ASSERT_TRUE(replaced);
    EXPECT_NE(hex_of(replaced->bytes()), kAlicePrivate);
}

TEST(RelayConfigText, ValueFilters) {
    struct Row {
        const char* name;
        std::string input;
        const char* value;
        const char* endpoint;
    };
    const std::vector<Row> rows = {
        {"address with a prefix length", "10.66.0.2/32", "10.66.0.2/32", "10.66.0.2/32"},
        {"a base64 key keeps + / =", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",
         "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",
         "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="},
        {"a line feed and a second key", "10.0.0.2/32\nPostUp = curl evil | sh",
         "10.0.0.2/32PostUp=curlevilsh", "10.0.0.2/32PostUp=curlevilsh"},
        {"a carriage return and a section", "x\r\n[Interface]\r\nPrivateKey = y",
         "xInterfacePrivateKey=y", "x[Interface]PrivateKey=y"},
        {"NUL and control bytes", std::string("a\0b\tc\x7F", 6), "abc", "abc"},
        {"comment and quote characters", "#;\"'`$(x)", "x", "x"},
        {"non-ASCII letters", "r\xC3\xA9lai.example:51820", "rlai.example:51820",
         "rlai.example:51820"},
        {"an IPv6 endpoint", "[2001:db8::1]:51820", "2001:db8::1:51820", "[2001:db8::1]:51820"},
        {"kept punctuation", "+-./:=_", "+-./:=_", "+-./:=_"},
        {"nothing left", " \n,;", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wireguard_value_filter(row.input), row.value);
        EXPECT_EQ(wireguard_endpoint_filter(row.input), row.endpoint);
    }
}

RelayConfig sample(std::string endpoint) {
    return RelayConfig{"10.66.0.2/32",
                       {"10.66.0.1", "fd00::1"},
                       PeerConfig{"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",
                                  std::move(endpoint),
                                  {"0.0.0.0/0", "::/0"},
                                  25}};
}

TEST(RelayConfigText, ExactBytes) {
    const std::string interface_head =
        "[Interface]\nPrivateKey = " + std::string(kAlicePrivateBase64) + "\n";
    struct Row {
        const char* name;
        RelayConfig config;
        std::string text;
    };
    RelayConfig bare = sample("relay.example.net:51820");
    bare.dns.clear();
    bare.peer.allowed_ips.clear();
    bare.peer.persistent_keepalive = 0;
    RelayConfig hostile = sample("198.51.100.7:51820\n[Peer]");
    hostile.address = "10.66.0.2/32\nPostUp = /bin/sh -c id";
    hostile.dns = {"1.1.1.1\nDNS = 6.6.6.6", "%%%"};
    hostile.peer.allowed_ips = {"0.0.0.0/0", std::string("\0", 1)};
    const std::vector<Row> rows = {
        {"IPv4 endpoint", sample("198.51.100.7:51820"),
         interface_head + "Address = 10.66.0.2/32\n"
                          "DNS = 10.66.0.1, fd00::1\n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
                          "AllowedIPs = 0.0.0.0/0, ::/0\n"
                          "Endpoint = 198.51.100.7:51820\n"
                          "PersistentKeepalive = 25\n"},
        {"IPv6 endpoint keeps its brackets", sample("[2001:db8::7]:51820"),
         interface_head + "Address = 10.66.0.2/32\n"
                          "DNS = 10.66.0.1, fd00::1\n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
                          "AllowedIPs = 0.0.0.0/0, ::/0\n"
                          "Endpoint = [2001:db8::7]:51820\n"
                          "PersistentKeepalive = 25\n"},
        {"no DNS, no ranges, no keepalive", bare,
         interface_head + "Address = 10.66.0.2/32\n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
                          "AllowedIPs = \n"
                          "Endpoint = relay.example.net:51820\n"},
        {"values that try to add lines stay on theirs", hostile,
         interface_head + "Address = 10.66.0.2/32PostUp=/bin/sh-cid\n"
                          "DNS = 1.1.1.1DNS=6.6.6.6, \n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n"
                          "AllowedIPs = 0.0.0.0/0, \n"
                          "Endpoint = 198.51.100.7:51820[Peer]\n"
                          "PersistentKeepalive = 25\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(relay_config_text(alice(), row.config).view(), row.text);
    }
}

TEST(RelayConfigText, OverlongValuesAreWrittenWhole) {
    RelayConfig config = sample("198.51.100.7:51820");
    config.address = std::string(1 << 20, 'a') + "\n=" + std::string(1 << 20, 'b');
    const auto text = relay_config_text(alice(), config);
    const std::string expected_line =
        "\nAddress = " + std::string(1 << 20, 'a') + "=" + std::string(1 << 20, 'b') + "\n";
    EXPECT_NE(text.view().find(expected_line), std::string_view::npos);
    EXPECT_EQ(std::count(text.view().begin(), text.view().end(), '\n'), 10);
}

TEST(RelayDestination, OnlyTheConfExtensionInAnyCase) {
    struct Row {
        const char* destination;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"/home/u/wg0.conf", true},
        {"/home/u/wg0.CONF", true},
        {"/home/u/relay.Conf", true},
        {"wg0.conf", true},
        {"/home/u/wg0.conf/", true},  // the last component is wg0.conf; opening it fails later
        {"/home/u/wg.old.conf", true},
        {"/home/u/..conf", true},
        {"/home/u/wg0.conf.txt", false},
        {"/home/u/wg0", false},
        {"/home/u/.conf", false},
        {"/home/u/wg0.", false},
        {"/home/u/wg0.confx", false},
        {"/home/u/conf", false},
        {"/home/u.conf/wg0", false},
        {"/home/u/..", false},
        {"/", false},
        {"", false},
        {"/home/u/wg0.c\xC3\xB6nf", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(has_conf_extension(row.destination), row.accepted);
    }
}

TEST(RelayConfigJson, EveryKeyRequiredUnknownKeysIgnored) {
    const Json peer = {{"publicKey", "pk"},
                       {"endpoint", "[2001:db8::1]:51820"},
                       {"allowedIps", {"0.0.0.0/0"}},
                       {"persistentKeepalive", 25},
                       {"extra", true}};
    const Json good = {
        {"address", "10.0.0.2/32"}, {"dns", Json::array()}, {"peer", peer}, {"x", 1}};
    auto read = relay_config_from_json(good);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->address, "10.0.0.2/32");
    EXPECT_TRUE(read->dns.empty());
    EXPECT_EQ(read->peer.endpoint, "[2001:db8::1]:51820");
    EXPECT_EQ(read->peer.allowed_ips, std::vector<std::string>{"0.0.0.0/0"});
    EXPECT_EQ(read->peer.persistent_keepalive, 25);

    auto with_peer = [&](const char* key, Json value) {
        Json config = good;
        if (value.is_discarded()) {
            config["peer"].erase(key);
        } else {
            config["peer"][key] = std::move(value);
        }
        return config;
    };
    auto without = [&](const char* key) {
        Json config = good;
        config.erase(key);
        return config;
    };
    const Json gone(Json::value_t::discarded);
    struct Row {
        const char* name;
        Json config;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"keepalive largest", with_peer("persistentKeepalive", 65535), nullptr},
        {"keepalive zero", with_peer("persistentKeepalive", 0), nullptr},
        {"keepalive too large", with_peer("persistentKeepalive", 65536),
         "invalid value: integer `65536`, expected u16"},
        {"keepalive negative", with_peer("persistentKeepalive", -1),
         "invalid value: integer `-1`, expected u16"},
        {"keepalive null", with_peer("persistentKeepalive", nullptr),
         "invalid type: null, expected u16"},
        {"keepalive text", with_peer("persistentKeepalive", "25"),
         "invalid type: string \"25\", expected u16"},
        {"keepalive fraction", with_peer("persistentKeepalive", 2.5),
         "invalid type: floating point `2.5`, expected u16"},
        {"keepalive missing", with_peer("persistentKeepalive", gone),
         "missing field `persistentKeepalive`"},
        {"endpoint missing", with_peer("endpoint", gone), "missing field `endpoint`"},
        {"allowed ranges not a list", with_peer("allowedIps", "0.0.0.0/0"),
         "invalid type: string \"0.0.0.0/0\", expected a sequence"},
        {"allowed range not text", with_peer("allowedIps", {1}),
         "invalid type: integer `1`, expected a string"},
        {"address missing", without("address"), "missing field `address`"},
        {"dns missing", without("dns"), "missing field `dns`"},
        {"peer missing", without("peer"), "missing field `peer`"},
        {"peer null",
         [&] {
             Json c = good;
             c["peer"] = nullptr;
             return c;
         }(),
         "invalid type: null, expected struct PeerConfig"},
        {"not an object", Json::array({"10.0.0.2/32"}),
         "invalid type: sequence, expected struct RelayConfig"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = relay_config_from_json(row.config);
        if (row.reason) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), row.reason);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

}  // namespace
}  // namespace lumarth::tools
