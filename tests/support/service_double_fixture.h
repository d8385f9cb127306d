#pragma once

// A fixture for suites that talk to the service double: one double for the whole suite, started
// before its first test and stopped after its last, and emptied (reset) before every test.
//
//   class MailBinding : public test_support::ServiceDoubleTest {
//   protected:
//       void SetUp() override {
//           ASSERT_NO_FATAL_FAILURE(ServiceDoubleTest::SetUp());
//           world = std::make_unique<MailWorld>(folder->path(), service().url());
//       }
//   };

#include <gtest/gtest.h>

#include "support/service_double.h"

namespace lumarth::test_support {

// The double on top of another suite fixture (`Base`): started after the base's suite set-up,
// stopped before its tear-down, and reset after the base's SetUp.
//
//   class MailCheck : public test_support::WithServiceDouble<DovecotSuite> { ... };
template <class Base>
class WithServiceDouble : public Base {
protected:
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        auto started = ServiceDouble::start();
        ASSERT_TRUE(started) << started.error();
        service_ = started->release();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        Base::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Base::SetUp());
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->reset());
    }

    ServiceDouble& service() { return *service_; }

private:
    // Suites run one after another, so the suites of one test program can share the slot.
    static inline ServiceDouble* service_ = nullptr;
};

class ServiceDoubleTest : public WithServiceDouble<::testing::Test> {};

}  // namespace lumarth::test_support
