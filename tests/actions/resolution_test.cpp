// The resolution switch on a display: the modes tried, the log of each try,
// the roll-back of a refused mode, and the scale factor read for the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/resolution.h"
#include "actions/system_info.h"
#include "platform/display.h"
#include "platform/registry.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using testing_support::CapturedLog;
using testing_support::TestPc;

// Builds the three log lines expected when a mode is taken: the try with result code 0, the
// success line, and the size now in force. For 1920 and 1080 the first reads "try
// ChangeDisplaySettings(1920:1080) Result = 0". The texts must match the logged ones byte for
// byte, blanks included.
std::vector<std::string> Accepted(int width, int height) {
  return {"try ChangeDisplaySettings(" + std::to_string(width) + ":" + std::to_string(height) + ") Result = 0",
          "ChangeDisplaySettings success , start make change global valid ...",
          "now, the system resolution is " + std::to_string(width) + ":" + std::to_string(height)};
}

// Two lines instead of three, because a refused mode reports no new size. The calls in these tests
// leave the code at its default of -2.
std::vector<std::string> Refused(int width, int height, int code = -2) {
  return {"try ChangeDisplaySettings(" + std::to_string(width) + ":" + std::to_string(height) +
              ") Result = " + std::to_string(code),
          "ChangeDisplaySettings FAILED !!! , reset resolution !"};
}

// These come before the first try, so the scale factor is the third line; the scale test below
// reads it as index 2.
std::vector<std::string> Opening(int width, int height, int scale) {
  return {"开始切换分辨率...  ", "当前分辨率 = w:" + std::to_string(width) + ",h:" + std::to_string(height),
          "当前DPI = " + std::to_string(scale)};
}

// Flattens the groups in the order given. A closing verdict is passed in braces as a group of one
// line, so that a whole expected log can be compared at once.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class ResolutionTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the switches below cannot reach a real
  // display.
  void SetUp() override {
    if (!TestPc::Simulated()) GTEST_SKIP() << "display modes are the simulated PC's";
  }
  // The version level is process-wide state handed out by reference. The scale test leaves it at
  // 4, so it is put back to 1 for the tests that follow.
  void TearDown() override { actions::OsVersionLevel() = 1; }

  // Asks the platform layer for the size and not the log, so a switch that only claims success in
  // its messages still fails.
  void ExpectDesktop(int width, int height) {
    const auto now = platform::display::DesktopSize();
    EXPECT_EQ(width, now.width);
    EXPECT_EQ(height, now.height);
  }

  TestPc pc;
};

// Walks the full cycle 720P, 1080P, 4K, 720P. Take() has to empty the log after a switch, since
// the next comparison expects the lines of that switch alone.
TEST_F(ResolutionTest, EachSwitchStepsToTheNextMode) {
  pc.SetSetting("display.width", "1280");
  pc.SetSetting("display.height", "720");
  CapturedLog log;
  actions::SwitchResolution();
  EXPECT_EQ(Join({Opening(1280, 720, 100), Accepted(1920, 1080), {"720P尝试切换到1080P[优先]，成功"}}), log.Take());
  ExpectDesktop(1920, 1080);
  actions::SwitchResolution();
  EXPECT_EQ(Join({Opening(1920, 1080, 100), Accepted(3840, 2160), {"1080P尝试切换到4K[优先]，成功"}}), log.Take());
  ExpectDesktop(3840, 2160);
  actions::SwitchResolution();
  EXPECT_EQ(Join({Opening(3840, 2160, 100), Accepted(1280, 720), {"4K尝试切换到720P[优先]，成功"}}), log.Take());
  ExpectDesktop(1280, 720);
}

TEST_F(ResolutionTest, RefusedModesAreRolledBackAndTheNextTried) {
  struct Case {
    const char* what;
    int width, height;
    // A blank-separated list of width x height @ rate. Both "none" and the empty string stand for
    // a display that takes no mode.
    const char* modes;
    std::vector<std::string> tries;  // the log after the opening lines
    int widthAfter, heightAfter;
  };
  // From 1080P there are two targets, 4K first and then 720P; from 720P and from 4K there is just
  // one. So a refusal from 1080P adds a second try to the log, while elsewhere it leads straight
  // to the failure verdict and the old size stays.
  const Case cases[] = {
      {"1080P on a display without 4K", 1920, 1080, "1920x1080@60 1280x720@60",
       Join({Refused(3840, 2160), Accepted(1280, 720), {"1080P尝试切换到720P[次优先]，成功"}}), 1280, 720},
      {"4K is asked for at 30 Hz only", 1920, 1080, "3840x2160@60 1920x1080@60 1280x720@60",
       Join({Refused(3840, 2160), Accepted(1280, 720), {"1080P尝试切换到720P[次优先]，成功"}}), 1280, 720},
      {"a display that refuses every mode, from 1080P", 1920, 1080, "none",
       Join({Refused(3840, 2160), Refused(1280, 720), {"1080P尝试切换到720P或4K都【失败】"}}), 1920, 1080},
      {"a display that refuses every mode, from 4K", 3840, 2160, "",
       Join({Refused(1280, 720), {"4K尝试切换到720P[优先]，【失败】"}}), 3840, 2160},
      {"a display that refuses every mode, from 720P", 1280, 720, "none",
       Join({Refused(1920, 1080), {"720P尝试切换到1080P[优先]，【失败】"}}), 1280, 720},
      {"4K never goes to 1080P", 3840, 2160, "1920x1080@60 3840x2160@30",
       Join({Refused(1280, 720), {"4K尝试切换到720P[优先]，【失败】"}}), 3840, 2160},
      {"1920 x 1200 counts as 720P", 1920, 1200, "1920x1080@60",
       Join({Accepted(1920, 1080), {"720P尝试切换到1080P[优先]，成功"}}), 1920, 1080},
      {"1366 x 768 counts as 720P", 1366, 768, "1920x1080@60",
       Join({Accepted(1920, 1080), {"720P尝试切换到1080P[优先]，成功"}}), 1920, 1080},
      {"1080P at 60 Hz only", 1280, 720, "1920x1080@50 1920x1080@30",
       Join({Refused(1920, 1080), {"720P尝试切换到1080P[优先]，【失败】"}}), 1280, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Size and modes must be set on the case's own PC before the switch, which reads the current
    // size to choose its target.
    TestPc fresh;
    fresh.SetSetting("display.width", std::to_string(c.width));
    fresh.SetSetting("display.height", std::to_string(c.height));
    fresh.SetSetting("display.modes", c.modes);
    CapturedLog log;
    actions::SwitchResolution();
    EXPECT_EQ(Join({Opening(c.width, c.height, 100), c.tries}), log.Messages());
    ExpectDesktop(c.widthAfter, c.heightAfter);
  }
}

TEST_F(ResolutionTest, TheScaleFactorQueryFollowsTheWindowsGeneration) {
  // With all modes refused the desktop keeps its size through the five switches, and only the
  // scale line matters.
  pc.SetSetting("display.modes", "none");
  // The two factors differ from each other and from the usual 100, so the logged number tells
  // which query supplied it.
  pc.SetSetting("display.scale", "150");
  pc.SetSetting("display.device_scale", "125");
  // The order of the rows matters: with SHCore absent a row expects the factor its predecessor
  // read, 150 after the first row and 125 after the third.
  struct Case {
    const char* what;
    int level;
    const char* shcore;
    int scale;
  };
  // The last factor read stays while SHCore is missing.
  const Case cases[] = {
      {"Windows 10: the monitor's", 5, "present", 150}, {"SHCore missing", 5, "absent", 150},
      {"Windows 7: the device's", 1, "present", 125},   {"SHCore missing again", 4, "absent", 125},
      {"Windows 8.1: the monitor's", 4, "present", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    actions::OsVersionLevel() = c.level;
    pc.SetSetting("display.shcore", c.shcore);
    CapturedLog log;
    actions::SwitchResolution();
    const auto lines = log.Messages();
    // Stops the test before index 2 is read from a log that is too short.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("当前DPI = " + std::to_string(c.scale), lines[2]);
    EXPECT_EQ(c.scale, actions::LastScaleFactor());
  }
}

// Tries one index below the range and two above it. The empty log shows that the refusal comes
// before the usual line about a try is written.
TEST(TryDisplayModeTest, IndexesOutsideTheTableAreRefusedWithoutALog) {
  TestPc pc;
  CapturedLog log;
  for (int index : {3, -1, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(actions::TryDisplayMode(index));
  }
  EXPECT_TRUE(log.Messages().empty());
}

// On Wine's null display driver (one 1024 x 768 desktop, only the small
// standard modes) every mode of the table is refused: the switch rolls back,
// says so and leaves the desktop as it was.
TEST(SwitchResolutionOnWineTest, EveryModeRefusedLeavesTheDesktop) {
  TestPc pc;
  // Goes on only where the Wine registry key exists, so a real Windows desktop is left alone.
  if (TestPc::Simulated() ||
      !platform::registry::KeyExists(platform::registry::Hive::LocalMachine, "Software\\Wine")) {
    GTEST_SKIP() << "changes the display of a real Windows machine";
  }
  actions::OsVersionLevel() = 5;
  CapturedLog log;
  actions::SwitchResolution();
  // 1024 x 768 counts as 720P, so 1080P is the only mode tried and one refusal ends the switch.
  EXPECT_EQ(Join({Opening(1024, 768, 100), Refused(1920, 1080), {"720P尝试切换到1080P[优先]，【失败】"}}),
            log.Messages());
  const auto now = platform::display::DesktopSize();
  EXPECT_EQ(1024, now.width);
  EXPECT_EQ(768, now.height);
  actions::OsVersionLevel() = 1;
}

}  // namespace
