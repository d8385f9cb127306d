// Connecting and signing in against a real dovecot: the connection test's stages, each class of
// refusal, both sign-in mechanisms, how credentials go on the wire, and TLS that is refused.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "imap_world.h"
#include "support/closed_port.h"
#include "support/temp_dir.h"

namespace lumarth::mail_imap_test {
namespace {

using mail::ConnectStage;
using mail::ImapCredential;

class ImapSignIn : public DovecotSuite {
protected:
    // The connection test with a password; the stages it reported come back in `stages`.
    core::Result<void> open_inbox(const std::string& address, const ImapCredential& credential,
                                  std::vector<ConnectStage>* stages = nullptr,
                                  mail::ImapOptions o = options()) {
        // The sink copies the `stages` pointer, and with the default nullptr the reported stages
        // are dropped; that is why the null check sits inside the lambda.
        mail::ProgressSink sink = [stages](ConnectStage stage) {
            if (stages) stages->push_back(stage);
        };
        return mail::imap_open_inbox("127.0.0.1", dovecot().port(), address, credential, sink, o,
                                     no_cancel());
    }
};

TEST_F(ImapSignIn, ConnectionTestReportsItsStagesInOrderAndLogsOut) {
    const std::string address = user("ann", "app-pass-1");
    Recorder sent;
    mail::ImapOptions o = options();
    // The observer gets each command line the client sends. The expected list holds LOGIN with
    // nothing after it, so what is recorded carries no password.
    o.observer = sent.observer();
    std::vector<ConnectStage> stages;
    auto opened = open_inbox(address, ImapCredential::password("app-pass-1"), &stages, o);
    ASSERT_TRUE(opened) << opened.error();
    // A successful connection test reports exactly three stages, in this order.
    EXPECT_EQ(stages, (std::vector<ConnectStage>{ConnectStage::connecting, ConnectStage::signing_in,
                                                 ConnectStage::opening_inbox}));
    // LOGOUT follows SELECT: the connection test ends its own session once the inbox has opened.
    EXPECT_EQ(*sent.lines, (std::vector<std::string>{"LOGIN", "SELECT \"INBOX\"", "LOGOUT"}));
}

TEST_F(ImapSignIn, RefusalsAreToldApartByTheirText) {
    struct Row {
        const char* name;
        const char* refusal;  // empty: a real user with a wrong password
        const char* code;
        bool retryable;
    };
    // Only the UNAVAILABLE and TEMPFAIL rows are retryable. The German row is matched in capitals.
    // "Access is disabled" without IMAP falls to MAIL_SIGN_IN_FAILED, so wording about being
    // disabled is not enough for MAIL_IMAP_DISABLED.
    const Row rows[] = {
        {"app password", "[ALERT] Application-specific password required: https://support.example",
         "MAIL_APP_PASSWORD_REQUIRED", false},
        {"imap disabled", "IMAP access is disabled for your account.", "MAIL_IMAP_DISABLED", false},
        {"imap disabled, German capitals", "IMAP-ZUGRIFF IST DEAKTIVIERT", "MAIL_IMAP_DISABLED",
         false},
        {"web login", "[WEBALERT https://accounts.example/continue] Web login required.",
         "MAIL_SIGN_IN_BLOCKED", false},
        {"unavailable, try again later", "[UNAVAILABLE] try again later", "MAIL_SERVER_UNREACHABLE",
         true},
        {"dovecot's temporary failure", "TEMPFAIL", "MAIL_SERVER_UNREACHABLE", true},
        {"disabled without imap", "Access is disabled for this account.", "MAIL_SIGN_IN_FAILED",
         false},
        {"plain failure", "", "MAIL_SIGN_IN_FAILED", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string address;
        // This tests the first character. The empty refusal picks the plain-failure row, which
        // needs a real user and a wrong password instead of an installed refusal.
        if (*row.refusal) {
            address = fresh_address("refused");
            dovecot().refuse(address, row.refusal);
        } else {
            // The user is registered with the-right-one, while the sign-in below sends
            // some-password, so dovecot refuses with its own ordinary text.
            address = user("wrong", "the-right-one");
        }
        std::vector<ConnectStage> stages;
        // Every row sends the same password; for refused addresses the installed refusal text is
        // the server's answer.
        auto opened = open_inbox(address, ImapCredential::password("some-password"), &stages);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, row.code);
        EXPECT_EQ(opened.error().retryable, row.retryable);
        // Refused at the sign-in: the inbox stage is never reached.
        EXPECT_EQ(stages,
                  (std::vector<ConnectStage>{ConnectStage::connecting, ConnectStage::signing_in}));
    }
}

TEST_F(ImapSignIn, OAuthAccessTokenSignsInAndABadOneIsRefused) {
    const std::string address = user("oauth", "ya29.token-value");
    Recorder sent;
    mail::ImapOptions o = options();
    o.observer = sent.observer();
    // The XOAUTH2 credential switches the mechanism: the first recorded command is AUTHENTICATE
    // XOAUTH2 rather than LOGIN.
    auto opened = open_inbox(address, ImapCredential::xoauth2("ya29.token-value"), nullptr, o);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(sent.lines->front(), "AUTHENTICATE XOAUTH2");

    // The server's error challenge is answered and its tagged NO read.
    auto refused = open_inbox(address, ImapCredential::xoauth2("ya29.expired"));
    ASSERT_FALSE(refused);
    // A refused token maps to the same generic code as a wrong password.
    EXPECT_EQ(refused.error().code, "MAIL_SIGN_IN_FAILED");
}

// Each row's password is registered and then sent as it is. A sign-in that succeeds shows the
// bytes arrived unchanged through whatever quoting or literal form carried them.
TEST_F(ImapSignIn, CredentialsReachTheServerExactlyAsTyped) {
    struct Row {
        const char* name;
        const char* password;
    };
    const Row rows[] = {
        {"quotes and backslashes", "pa\"ss\\word"},
        {"8-bit, sent as a literal", "p\xc3\xa4sswort-\xe2\x82\xac"},
        {"one space", " "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string address = user("typed", row.password);
        auto opened = open_inbox(address, ImapCredential::password(row.password));
        EXPECT_TRUE(opened) << opened.error();
    }
}

TEST_F(ImapSignIn, LineBreaksOrNulInACredentialFailWithoutSendingIt) {
    const std::string address = user("breaks", "pw");
    // It is built with an explicit length of 4 so the NUL and the x stay in the string;
    // constructed from the literal alone it would stop at "pw".
    const std::string with_nul("pw\0x", 4);
    // Sent as it stands, the first password would end the LOGIN line and put a LOGOUT line of its
    // own after it. The other two hold a lone line feed and a NUL.
    for (const std::string& password :
         {std::string("pw\r\nA1 LOGOUT"), std::string("pw\n"), with_nul}) {
        Recorder sent;
        mail::ImapOptions o = options();
        o.observer = sent.observer();
        auto opened = open_inbox(address, ImapCredential::password(password), nullptr, o);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_SIGN_IN_FAILED");
        // gtest evaluates the streamed message only when the expectation fails, so front() is read
        // only from a non-empty list.
        EXPECT_TRUE(sent.lines->empty()) << sent.lines->front();
    }
    Recorder sent;
    mail::ImapOptions o = options();
    o.observer = sent.observer();
    // The token is two adjacent literals because a hex escape takes every hex digit after it:
    // written as one literal, \x01e would be read as a single escape. The token holds a 0x01 byte,
    // and nothing is sent for it either.
    auto token = open_inbox(address,
                            ImapCredential::xoauth2("tok\x01"
                                                    "en"),
                            nullptr, o);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().code, "MAIL_SIGN_IN_FAILED");
    EXPECT_TRUE(sent.lines->empty());
}

// Both rows fail in the TLS handshake, before any sign-in. Dovecot's plain port does not speak
// TLS, and its TLS port shows a certificate the other CA did not sign.
TEST_F(ImapSignIn, TlsThatCannotBeTrustedOrSpokenIsRefused) {
    test_support::TempDir scratch("other-ca");
    // This is a second CA unrelated to dovecot's. Trusting only it leaves dovecot's certificate
    // untrusted.
    auto other = test_support::make_test_ca(scratch.path());
    ASSERT_TRUE(other) << other.error();
    const std::string address = user("tls", "pw");

    struct Row {
        const char* name;
        std::uint16_t port;
        std::string ca_file;
    };
    const Row rows[] = {
        // dovecot's plain port answers the client hello with its plain-text greeting.
        {"plain text on the port (STARTTLS only)", dovecot().plain_port(),
         dovecot().ca_file().string()},
        {"certificate from an untrusted CA", dovecot().port(), other->ca_file.string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mail::ImapOptions o = options();
        o.stream.tls.ca_file = row.ca_file;
        std::vector<ConnectStage> stages;
        auto opened = mail::imap_open_inbox(
            "127.0.0.1", row.port, address, ImapCredential::password("pw"),
            [&stages](ConnectStage s) { stages.push_back(s); }, o, no_cancel());
        ASSERT_FALSE(opened);
        // Not retryable, and decided at once: a late failure would be MAIL_SERVER_UNREACHABLE.
        EXPECT_EQ(opened.error().code, "MAIL_TLS_UNAVAILABLE");
        EXPECT_FALSE(opened.error().retryable);
        // Only the connecting stage is reported: the handshake failed before signing in began.
        EXPECT_EQ(stages, std::vector<ConnectStage>{ConnectStage::connecting});
    }
}

TEST_F(ImapSignIn, HostNamesAreCheckedByNameAndAddressesByAddress) {
    const std::string address = user("names", "pw");
    // "localhost" is sent as the server name and checked against the certificate's DNS names;
    // "127.0.0.1" gets no server name and is checked against its IP addresses. Both are named.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto opened =
            mail::imap_open_inbox(host, dovecot().port(), address, ImapCredential::password("pw"),
                                  {}, options(), no_cancel());
        EXPECT_TRUE(opened) << opened.error();
    }
}

TEST_F(ImapSignIn, TheSystemTrustStoreFollowsSslCertFile) {
    // What the program uses outside tests: no CA file of its own, the system store, which a test
    // (or the demo profile) points at its CA through SSL_CERT_FILE. The store is the one the
    // variable names when the connection is made, even after another was read in this process.
    const std::string address = user("store", "pw");
    mail::ImapOptions o = options();
    // Clearing the CA file leaves the connection to the system store, which the lines below steer
    // through SSL_CERT_FILE.
    o.stream.tls.ca_file.clear();
    const auto open = [&] {
        return mail::imap_open_inbox("127.0.0.1", dovecot().port(), address,
                                     ImapCredential::password("pw"), {}, o, no_cancel());
    };
    const char* before = std::getenv("SSL_CERT_FILE");
    // The value is copied at once because later setenv or unsetenv calls may change or free the
    // storage getenv pointed into.
    const std::string kept = before ? before : "";
    ::unsetenv("SSL_CERT_FILE");
    // With the variable unset, the system store does not trust dovecot's test certificate, and the
    // handshake is refused.
    auto untrusted = open();
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().code, "MAIL_TLS_UNAVAILABLE");
    ::setenv("SSL_CERT_FILE", dovecot().ca_file().c_str(), 1);
    auto trusted = open();
    EXPECT_TRUE(trusted) << trusted.error();
    // The old value is put back only when there was one. Otherwise SSL_CERT_FILE stays set to
    // dovecot's CA for the rest of the process.
    if (before) {
        ::setenv("SSL_CERT_FILE", kept.c_str(), 1);
    }
}

TEST_F(ImapSignIn, ServersThatCannotBeReachedAreRetryable) {
    const std::string closed = test_support::closed_port_url();
    // The port is the text after the URL's last colon; for a URL ending in :40123 it is 40123.
    const auto port = static_cast<std::uint16_t>(std::stoi(closed.substr(closed.rfind(':') + 1)));
    struct Row {
        const char* name;
        const char* host;
        std::uint16_t port;
    };
    const Row rows[] = {
        {"name that does not resolve", "imap.does-not-exist.invalid", 993},
        {"nothing listening", "127.0.0.1", port},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto opened =
            mail::imap_open_inbox(row.host, row.port, "a@example.test",
                                  ImapCredential::password("pw"), {}, options(), no_cancel());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "MAIL_SERVER_UNREACHABLE");
        EXPECT_TRUE(opened.error().retryable);
    }
}

}  // namespace
}  // namespace lumarth::mail_imap_test
