// A fresh machine and an empty fake hidapi bus for each test, with the mainboard's two
// collections at hand; both channels closed before and after, and the fake's rules checked
// after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hid/channels.h"
#include "hidapi/fake_hidapi.h"
#include "platform/clock.h"
#include "support/test_pc.h"

namespace hidapi_test {

inline constexpr const char* kTvPath = "fake/tv";
inline constexpr const char* kTouchPath = "fake/touch";

// The mainboard's TV command collection (usage page 0xFFF0) of the vendor.
inline fake_hidapi::Collection TvCollection(std::uint16_t vendorId, std::uint16_t productId) {
  fake_hidapi::Collection c;
  c.path = kTvPath;
  c.vendorId = vendorId;
  c.productId = productId;
  c.usagePage = vendorId == 0x28E1 ? 0xFFF0 : 0xFF00;
  c.usage = vendorId == 0x28E1 ? 0x01 : 0xF0;
  return c;
}

// Its touch-frame collection (usage 0xA1).
inline fake_hidapi::Collection TouchCollection(std::uint16_t vendorId, std::uint16_t productId) {
  fake_hidapi::Collection c = TvCollection(vendorId, productId);
  c.path = kTouchPath;
  c.usagePage = 0xFF00;
  c.usage = 0xA1;
  return c;
}

class FakeBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Linux backend would talk to a simulator instead of hidapi.
    ASSERT_EQ(nullptr, std::getenv("VARNEL_HID_SIM")) << "the simulated HID transport would bypass hidapi";
    CloseBoth();
    fake_hidapi::Reset();
    // A failed open of an earlier test holds off the next attempt: wait it out.
    auto now = platform::clock::TickCount();
    if (!hid::OpenAttemptDue(hid::TvChannel().History(), now) ||
        !hid::OpenAttemptDue(hid::TouchChannel().History(), now)) {
      platform::clock::SleepMs(hid::kOpenRetryMs);
    }
  }
  void TearDown() override {
    CloseBoth();
    EXPECT_EQ(std::vector<std::string>{}, fake_hidapi::Violations());
    fake_hidapi::Reset();
  }

  // On the test's own thread, which plays the main thread.
  static void CloseBoth() {
    hid::CloseTvChannel();
    hid::CloseTouchChannel();
  }

  testing_support::TestPc pc;
};

}  // namespace hidapi_test
