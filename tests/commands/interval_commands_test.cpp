// The report-interval commands: the atoi reading, the thresholds, the order
// of storing and posting, and their log lines.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "commands/interval_commands.h"
#include "reports/report_intervals.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using testing_support::CapturedLog;
using testing_support::TestPc;

// White space is skipped, one sign is taken, then decimal digits are read up to the first other
// character. So "- 5" gives 0 because the space ends the number before any digit, "0x10" stops at
// the x, and 2147483648 is held at INT_MAX instead of wrapping.
TEST(LeadingIntegerTest, ReadsAsAtoiWithoutOverflow) {
  struct Case {
    std::string text;
    int value;
  };
  const Case cases[] = {
      {"6", 6},         {"10s", 10},        {"  42", 42},       {"\t\n 7x", 7},     {"+8", 8},
      {"-3", -3},       {"", 0},            {"abc", 0},         {"- 5", 0},         {"3.9", 3},
      {"0x10", 0},      {"007", 7},         {"2147483647", INT_MAX},                {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},    {"-2147483648", INT_MIN},               {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, commands::LeadingInteger(c.text));
  }
}

// Restores both intervals and records posts with the interval seen at that moment.
class IntervalCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both accessors hand out a reference to shared state, so a value set by one test would reach
    // the next. 300 is the baseline that the tables below count as unchanged.
    reports::HardwareReportInterval() = 300;
    reports::MonitorReportInterval() = 300;
  }
  void TearDown() override { SetUp(); }

  // Holding the intervals as they were when the message went out is what proves the order: for
  // "6", a post sent before storing would record 300, not 6, and the comparison would fail.
  struct Post {
    unsigned message;
    int hardwareAtPost;
    int monitorAtPost;
    bool operator==(const Post& o) const {
      return message == o.message && hardwareAtPost == o.hardwareAtPost && monitorAtPost == o.monitorAtPost;
    }
  };
  // The poster captures the fixture by pointer, so a command that holds it must not outlive the
  // test.
  commands::ReportPoster Recorder() {
    return [this](unsigned message) {
      posts.push_back({message, reports::HardwareReportInterval(), reports::MonitorReportInterval()});
    };
  }

  TestPc pc;
  CapturedLog log;
  std::vector<Post> posts;
};

// The limit is strict: "5" is refused and "6" taken. A refused text leaves the start line as the
// only log line and posts nothing.
TEST_F(IntervalCommandTest, HardwareIntervalAboveFiveIsStoredThenPosted) {
  struct Case {
    std::string text;
    int stored;  // 300: unchanged
    bool posted;
  };
  const Case cases[] = {
      {"5", 300, false}, {"6", 6, true},   {"10s", 10, true}, {"0", 300, false},
      {"-60", 300, false}, {"abc", 300, false}, {"", 300, false}, {" 3600", 3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The intervals outlast a case; without this reset the "0" case, run after "10s", would find
    // 10 instead of 300.
    SetUp();
    posts.clear();
    log.Clear();
    commands::UpdateHardwareIntervalCommand command(Recorder());
    command.Execute(c.text);
    EXPECT_EQ(c.stored, reports::HardwareReportInterval());
    EXPECT_EQ(300, reports::MonitorReportInterval());
    std::vector<std::string> lines{"Execute  UpdateHardwareIntervalCommand start"};
    std::vector<Post> expectedPosts;
    if (c.posted) {
      lines.push_back("Execute  UpdateHardwareIntervalCommand end");
      expectedPosts.push_back({commands::WM_REPORT_HARDWARE, c.stored, 300});
    }
    EXPECT_EQ(lines, log.Messages());
    EXPECT_EQ(expectedPosts, posts);
  }
}

TEST_F(IntervalCommandTest, MonitorIntervalAboveThreeIsStoredThenPosted) {
  struct Case {
    std::string text;
    int read;
    int stored;
    bool posted;
  };
  const Case cases[] = {
      {"3", 3, 300, false}, {"4", 4, 4, true},      {"10s", 10, 10, true}, {"-7", -7, 300, false},
      {"x", 0, 300, false}, {"", 0, 300, false},    {"600", 600, 600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    posts.clear();
    log.Clear();
    commands::UpdateMonitorIntervalCommand command(Recorder());
    command.Execute(c.text);
    EXPECT_EQ(c.stored, reports::MonitorReportInterval());
    EXPECT_EQ(300, reports::HardwareReportInterval());
    // The start line carries the raw text, while the refusal line carries the number read from it,
    // so "x" appears as itself first and then as 0.
    std::vector<std::string> lines{"Execute  UpdateMonitorIntervalCommand start , " + c.text};
    std::vector<Post> expectedPosts;
    if (c.posted) {
      lines.push_back("Execute  UpdateMonitorIntervalCommand end");
      expectedPosts.push_back({commands::WM_REPORT_SOFTWARE, 300, c.stored});
    } else {
      lines.push_back("MonitorInterval to small , " + std::to_string(c.read));
    }
    EXPECT_EQ(lines, log.Messages());
    EXPECT_EQ(expectedPosts, posts);
  }
}

TEST_F(IntervalCommandTest, WithoutAPosterTheIntervalIsStillStored) {
  // {} gives an empty poster: the new value must be stored and the post passed over.
  commands::UpdateHardwareIntervalCommand hardware({});
  commands::UpdateMonitorIntervalCommand monitor({});
  hardware.Execute("30");
  monitor.Execute("40");
  EXPECT_EQ(30, reports::HardwareReportInterval());
  EXPECT_EQ(40, reports::MonitorReportInterval());
}

}  // namespace
