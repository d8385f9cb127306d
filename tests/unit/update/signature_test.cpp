/*
 * Tests the verification pieces of the update package: base64_decode, UpdateKey::from_base64, and
 * the key's verify and verify_file. Keys and signatures come from TestSigner, which generates a
 * fresh Ed25519 key for each object. Each test therefore signs its own data, and a second signer
 * gives a well-formed signature from the wrong key.
 */
#include "update/signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unit/update/test_signing.h"
#include "update/base64.h"

namespace lumarth::update {
namespace {

using test_support::TestSigner;

// Views the text's bytes as unsigned char without copying, the form verify takes.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Copies into a fixed-size Signature; the vector must be no longer than the Signature, which holds
// for the 64 bytes sign returns.
Signature to_signature(const std::vector<unsigned char>& bytes) {
    Signature signature;
    std::copy(bytes.begin(), bytes.end(), signature.begin());
    return signature;
}

TEST(Base64, DecodesOnlyTheOneCanonicalSpelling) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> decoded;
    };
    // Only standard, padded Base64 decodes: padding must end the text, at most two '=' are
    // allowed, the unused bits of the last character must be zero, blanks are refused, and so are
    // '-' and '_'.
    const std::vector<Row> rows = {
        {"empty", "", std::string()},
        {"one byte", "Zg==", std::string("f")},
        {"two bytes", "Zm8=", std::string("fo")},
        {"three bytes", "Zm9v", std::string("foo")},
        {"all alphabet ends", "+/+/", std::string("\xfb\xff\xbf", 3)},
        {"missing padding", "Zg", std::nullopt},
        {"padding inside", "Zg==Zm9v", std::nullopt},
        {"three padding characters", "Z===", std::nullopt},
        {"leftover bits", "Zh==", std::nullopt},
        {"url-safe alphabet", "-_-_", std::nullopt},
        {"blank inside", "Zm9v Zm9v", std::nullopt},
        {"line break", "Zm9v\nZm9v", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = base64_decode(row.text);
        // Success and failure must agree before the decoded bytes are compared.
        ASSERT_EQ(decoded.has_value(), row.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *row.decoded);
        }
    }
}

TEST(UpdateKey, ReadsTheBase64OfARawEd25519KeyAndNothingElse) {
    const TestSigner signer;
    const std::string key = signer.public_key_base64();
    EXPECT_TRUE(UpdateKey::from_base64(key));
    // Blanks around the key are accepted, but the rows below show that only the Base64 of exactly
    // 32 bytes is: 31, 33 and PEM-wrapped text all fail.
    EXPECT_TRUE(UpdateKey::from_base64(" \n" + key + "\t\n")) << "blanks around are ignored";

    struct Row {
        const char* name;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"empty", ""},
        {"31 bytes", test_support::base64_encode(std::string(31, 'k'))},
        {"33 bytes", test_support::base64_encode(std::string(33, 'k'))},
        {"PEM", "-----BEGIN PUBLIC KEY-----\n" + key + "\n-----END PUBLIC KEY-----\n"},
        {"cut short", key.substr(0, key.size() - 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(UpdateKey::from_base64(row.text));
    }
}

TEST(UpdateKey, AcceptsOnlyTheSignerOfTheseExactBytes) {
    const TestSigner signer;
    const TestSigner stranger;
    const auto key = UpdateKey::from_base64(signer.public_key_base64());
    ASSERT_TRUE(key);
    const std::string package(4096, 'p');
    const Signature good = to_signature(signer.sign(package));
    EXPECT_TRUE(key->verify(bytes_of(package), good));

    std::string tampered = package;
    // Flips one bit in the middle of the package; the next lines flip one bit of the signature.
    tampered[2048] ^= 0x01;
    Signature flipped = good;
    flipped[10] ^= 0x80;
    EXPECT_FALSE(key->verify(bytes_of(tampered), good)) << "one byte changed";
    // The one-byte-short and one-byte-longer cases show that the message length is covered, not
    // just its content.
    EXPECT_FALSE(key->verify(bytes_of(package.substr(1)), good)) << "one byte short";
    EXPECT_FALSE(key->verify(bytes_of(package + "x"), good)) << "one byte more";
    EXPECT_FALSE(key->verify(bytes_of(package), flipped)) << "signature damaged";
    EXPECT_FALSE(key->verify(bytes_of(package), to_signature(stranger.sign(package))))
        << "signed by another key";
}

TEST(UpdateKey, VerifiesAFileFromItsDescriptor) {
    const TestSigner signer;
    const auto key = UpdateKey::from_base64(signer.public_key_base64());
    ASSERT_TRUE(key);
    char dir_template[] = "/tmp/lumarth-update-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;

    struct Row {
        const char* name;
        std::string content;
        std::string signed_content;
        bool valid;
    };
    // 3 << 20 is 3 MiB.
    const std::string large(3 << 20, 'L');  // spans many pages
    const std::vector<Row> rows = {
        {"large file", large, large, true},
        {"empty file", "", "", true},
        {"file differs from what was signed", large + "!", large, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = dir / "package";
        // The same path is reused for each row, so trunc clears what the previous row wrote.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.content;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(key->verify_file(fd, to_signature(signer.sign(row.signed_content))), row.valid);
        ::close(fd);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumarth::update
