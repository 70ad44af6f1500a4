// Shared pieces of the HID link's tests: the captured log and a fixture with
// a fresh simulated PC and a test mainboard on the simulated HID transport.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hid/channels.h"
#include "hid/whiteboard_paths.h"
#include "platform/clock.h"
#include "support/captured_log.h"
#include "support/fake_mainboard.h"
#include "support/test_pc.h"

namespace hid_test {

using CapturedLog = testing_support::CapturedLog;

using Bytes = std::vector<std::uint8_t>;

inline Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

inline Bytes ToBytes(const hid::HidReport& r) { return Bytes(r.begin(), r.end()); }

// A fresh simulated PC and mainboard; both channels closed and the paths
// cleared before and after each test.
class HidLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::FakeMainboard::Available()) GTEST_SKIP() << "the simulated HID transport is Linux-only";
    Reset();
  }
  void TearDown() override { Reset(); }

  static void Reset() {
    hid::CloseTvChannel();
    hid::CloseTouchChannel();
    hid::Paths() = hid::WhiteboardPaths{};
    // A failed open of an earlier test in this process holds off the next
    // attempt for the retry interval: wait it out.
    auto now = platform::clock::TickCount();
    if (!hid::OpenAttemptDue(hid::TvChannel().History(), now) ||
        !hid::OpenAttemptDue(hid::TouchChannel().History(), now)) {
      platform::clock::SleepMs(hid::kOpenRetryMs);
    }
  }

  // Opens the channels straight on their collections, without the open pauses.
  void OpenTvDirect() { ASSERT_TRUE(hid::TvChannel().Open("sim/tv").ok()); }
  void OpenTouchDirect() { ASSERT_TRUE(hid::TouchChannel().Open("sim/touch").ok()); }

  // Sends an input report. A unix socket queues it at the reader before
  // send returns, so the service's next read sees it.
  void Send(const std::string& path, const Bytes& report) {
    ASSERT_GT(board.SendInput(path, report), 0) << "no open connection of " << path;
  }

  testing_support::TestPc pc;
  testing_support::FakeMainboard board;
};

}  // namespace hid_test
