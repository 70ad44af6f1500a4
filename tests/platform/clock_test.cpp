// The clock facility's monotonic time: it moves on with the time slept, in
// 100 ns units, and never goes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace {

TEST(ClockTest, MonotonicTimeCountsHundredsOfNanosecondsAndNeverGoesBack) {
  const auto steadyBefore = std::chrono::steady_clock::now();
  const std::uint64_t before = platform::clock::MonotonicTime();
  std::uint64_t last = before;
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t now = platform::clock::MonotonicTime();
    ASSERT_GE(now, last);
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t after = platform::clock::MonotonicTime();
  const auto steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              steadyBefore).count();
  const double passedMs = static_cast<double>(after - before) * 1000.0 / platform::clock::kMonotonicPerSecond;
  EXPECT_GE(passedMs, 190.0);
  // Both clocks were read around the same sleep; a busy machine may delay either read.
  EXPECT_LE(passedMs, static_cast<double>(steadyMs) + 20.0);
}

}  // namespace
