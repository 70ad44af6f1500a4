// The running check's scan on its own thread: asked for once, its result taken once, and a
// request while one is pending changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "service/running_scan.h"

namespace {

// The fixture's process list: the first entry is passed over as the system's
// idle process is, then both names the scan looks for.
base::Result<std::vector<platform::process::ProcessEntry>> FixtureList() {
  return std::vector<platform::process::ProcessEntry>{
      {0, 0, "SoftShortcuts.exe"}, {11, 0, "explorer.exe"}, {42, 11, "SoftShortcuts.exe"}, {43, 11, "SmartShortcuts.exe"}};
}

std::optional<service::RunningScanResult> WaitForResult(service::RunningScan& scan) {
  for (;;) {
    if (auto r = scan.Take()) return r;
    std::this_thread::yield();
  }
}

TEST(RunningScanConcurrencyTest, EachRequestGivesOneResultTakenOnce) {
  service::RunningScan scan(FixtureList);
  EXPECT_FALSE(scan.Pending());
  EXPECT_FALSE(scan.Take().has_value()) << "nothing asked for";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    scan.Request();
    scan.Request();  // while pending: the same scan
    EXPECT_TRUE(scan.Pending());
    const auto result = WaitForResult(scan);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(42u, result->softPid) << "found from the second entry on";
    EXPECT_EQ(43u, result->smartPid);
    EXPECT_FALSE(scan.Pending());
    EXPECT_FALSE(scan.Take().has_value()) << "taken once";
  }
}

TEST(RunningScanConcurrencyTest, StopsWithAScanAskedForAndNotTaken) {
  service::RunningScan scan(FixtureList);
  scan.Request();
  // The destructor joins the thread whether the scan ran or not.
}

}  // namespace
