// The running check's scan on its own thread: asked for once, its result taken once, and a
// request while one is pending changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "service/running_scan.h"

namespace {

std::optional<service::RunningScanResult> WaitForResult(service::RunningScan& scan) {
  for (;;) {
    if (auto r = scan.Take()) return r;
    std::this_thread::yield();
  }
}

TEST(RunningScanConcurrencyTest, EachRequestGivesOneResultTakenOnce) {
  service::RunningScan scan;
  EXPECT_FALSE(scan.Pending());
  EXPECT_FALSE(scan.Take().has_value()) << "nothing asked for";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    scan.Request();
    scan.Request();  // while pending: the same scan
    EXPECT_TRUE(scan.Pending());
    ASSERT_TRUE(WaitForResult(scan).has_value());
    EXPECT_FALSE(scan.Pending());
    EXPECT_FALSE(scan.Take().has_value()) << "taken once";
  }
}

TEST(RunningScanConcurrencyTest, StopsWithAScanAskedForAndNotTaken) {
  service::RunningScan scan;
  scan.Request();
  // The destructor joins the thread whether the scan ran or not.
}

}  // namespace
