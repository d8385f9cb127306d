#pragma once

// What the IMAP suites share: one dovecot per test program (started by the first fixture that
// needs it), unique mailbox users per test, and the program's IMAP options pointed at it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/imap/session.h"
#include "support/dovecot.h"

namespace lumarth::mail_imap_test {

using test_support::Dovecot;

class DovecotSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (server_) return;
        auto started = Dovecot::start();
        if (!started) {
            start_error_ = new std::string(started.error());
            return;
        }
        server_ = started->release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(server_, nullptr) << (start_error_ ? *start_error_ : "dovecot not started");
    }

    static Dovecot& dovecot() { return *server_; }

    // An address no other test of this program uses.
    static std::string fresh_address(std::string_view name) {
        static std::atomic<int> counter{0};
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string address = std::string(name) + "-" + std::to_string(++counter) + "-" +
                              std::to_string(::getpid()) + "." + test->name() + "@example.test";
        // Addresses are lower case wherever the program keeps them (and dovecot folds them).
        for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return address;
    }

    // A user with a password, ready to sign in.
    static std::string user(std::string_view name, std::string_view password = "app-pass-1") {
        std::string address = fresh_address(name);
        dovecot().add_user(address, password);
        return address;
    }

    // The program's options with the test CA and short time-outs for the failure cases.
    static mail::ImapOptions options() {
        mail::ImapOptions o;
        o.stream.tls.ca_file = dovecot().ca_file().string();
        return o;
    }

    // Commands as the server saw them (credentials reduced to their verb).
    struct Recorder {
        std::shared_ptr<std::vector<std::string>> lines =
            std::make_shared<std::vector<std::string>>();
        mail::imap::CommandObserver observer() const {
            auto to = lines;
            return [to](std::string_view line) { to->emplace_back(line); };
        }
    };

private:
    static inline Dovecot* server_ = nullptr;
    static inline std::string* start_error_ = nullptr;
};

inline mail::Cancel no_cancel() {
    return mail::Cancel{};
}

}  // namespace lumarth::mail_imap_test
