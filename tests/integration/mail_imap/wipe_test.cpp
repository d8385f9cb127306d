// The app password and the sign-in line that carries it are wiped before their memory is given
// back: every block the signing-in thread frees is searched for them on its way out. (This test
// program's `free` looks at each block first; it is the one every C++ delete and OpenSSL free
// ends in.)

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imap_world.h"

extern "C" void __libc_free(void* block);

namespace {

// What the watching thread looks for, and how often it was found; set before watching starts.
thread_local bool watching = false;
const char* needles[2] = {nullptr, nullptr};
std::size_t needle_sizes[2] = {0, 0};
std::atomic<int> found{0};

}  // namespace

extern "C" void free(void* block) noexcept {
    if (block && watching) {
        const std::size_t size = malloc_usable_size(block);
        for (int i = 0; i < 2; ++i) {
            if (needles[i] && memmem(block, size, needles[i], needle_sizes[i])) ++found;
        }
    }
    __libc_free(block);
}

namespace lumarth::mail_imap_test {
namespace {

using mail::ImapCredential;

class SecretsWiped : public DovecotSuite {};

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST_F(SecretsWiped, NoFreedBlockOfTheSignInHoldsTheSecret) {
    // Whether a growing buffer leaves a copy behind depends on the lengths involved: a short
    // address of a fixed length and secrets of several lengths (up to past the point where the
    // sign-in line outgrows every buffer it had) cover the ways it can grow. Each secret has
    // characters that need quoting, so its quoted form on the line is longer than the secret.
    char address_text[32];
    std::snprintf(address_text, sizeof address_text, "w-%07d@x.test", ::getpid() % 10'000'000);
    const std::string address = address_text;
    for (std::size_t length : {20u, 40u, 60u, 83u, 100u, 130u, 260u}) {
        const std::string secret = "app \"pass\" \\ " + std::string(length - 13, 'q');
        SCOPED_TRACE("secret of " + std::to_string(secret.size()) + " bytes");
        dovecot().add_user(address, secret);
        std::string quoted;  // as LOGIN sends it
        for (char c : secret) {
            if (c == '"' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        struct Row {
            const char* name;
            ImapCredential credential;
            std::string encoded;  // the form the secret travels in
        };
        std::vector<Row> rows;
        rows.push_back({"app password", ImapCredential::password(secret), quoted});
        rows.push_back({"XOAUTH2 token", ImapCredential::xoauth2(secret),
                        base64("user=" + address + "\x01" + "auth=Bearer " + secret + "\x01\x01")});
        for (Row& row : rows) {
            SCOPED_TRACE(row.name);
            needles[0] = secret.c_str();
            needle_sizes[0] = secret.size();
            needles[1] = row.encoded.c_str();
            needle_sizes[1] = row.encoded.size();
            found = 0;
            watching = true;
            auto session = mail::imap_connect_and_login("127.0.0.1", dovecot().port(), address,
                                                        row.credential, options(), no_cancel());
            watching = false;
            ASSERT_TRUE(session) << session.error();
            EXPECT_EQ(found.load(), 0);
            session->logout();
        }
    }
    needles[0] = needles[1] = nullptr;
}

}  // namespace
}  // namespace lumarth::mail_imap_test
