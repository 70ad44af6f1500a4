// Processor times and memory load through the seam: the host's own figures.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/system_measure.h"

namespace {

namespace measure = platform::system_measure;

TEST(SystemMeasureTest, ProcessorTimesAdvanceAndKernelIncludesIdle) {
  auto before = measure::ReadProcessorTimes();
  ASSERT_TRUE(before.ok()) << before.error().Describe();
  // Keep a processor busy for a while, so that time passes on the counters.
  volatile std::uint64_t sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) sink = sink + 1;
  auto after = measure::ReadProcessorTimes();
  ASSERT_TRUE(after.ok());
  const auto& b = before.value();
  const auto& a = after.value();
  EXPECT_GE(a.kernel, b.kernel);
  EXPECT_GE(a.user, b.user);
  EXPECT_GE(a.idle, b.idle);
  EXPECT_LE(a.idle, a.kernel);
  // 200 ms of one busy processor is 2,000,000 units of 100 ns, give or take the counters' ticks.
  const std::uint64_t busy = (a.kernel - b.kernel) - (a.idle - b.idle) + (a.user - b.user);
  EXPECT_GE(busy, 1000000u);
}

TEST(SystemMeasureTest, MemoryLoadIsAPercentage) {
  auto load = measure::ReadMemoryLoad();
  ASSERT_TRUE(load.ok()) << load.error().Describe();
  EXPECT_GT(load.value(), 0u);
  EXPECT_LE(load.value(), 100u);
}

}  // namespace
