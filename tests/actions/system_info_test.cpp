// The name and level of every Windows version, and the start-up record of
// the desktop size and the version on the test machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/system_info.h"
#include "platform/sysinfo.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using actions::OsFacts;
using testing_support::CapturedLog;
using testing_support::TestPc;
namespace sysinfo = platform::sysinfo;

constexpr std::uint8_t kWorkstation = sysinfo::kProductWorkstation;
constexpr std::uint8_t kServer = sysinfo::kProductServer;
constexpr std::uint8_t kController = sysinfo::kProductDomainController;
constexpr std::uint32_t kNt = sysinfo::kPlatformWin32Nt;
constexpr std::uint32_t k9x = sysinfo::kPlatformWin32Windows;
// Stands for an identity without a level, which leaves the current level as it is. The real levels
// in these tables run from 0 to 5, so -1 cannot be mistaken for one.
constexpr int kUnchanged = -1;

// Only the exact pairs 6.3 and 10.0 are settled by the kernel numbers. The row 10.1 shows that the
// minor number counts too, and the other pairs give no answer, which leaves them to the version
// table tested next.
TEST(SystemInfoTest, TheKernelNumbersName81And10) {
  struct Case {
    std::uint32_t major, minor;
    const char* name;  // nullptr: decided by the extended version information
    int level;
  };
  const Case cases[] = {
      {6, 3, "Microsoft Windows 8.1", 4}, {10, 0, "Microsoft Windows 10", 5}, {6, 2, nullptr, 0},
      {6, 1, nullptr, 0},                 {10, 1, nullptr, 0},                {5, 1, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    auto known = actions::IdentifyByKernelNumbers(c.major, c.minor);
    // Whether there is an answer at all is checked first; the rows without one then end at the
    // continue, before the optional is read.
    ASSERT_EQ(c.name != nullptr, known.has_value());
    if (!known) continue;
    // Compares the text, not the pointers, as both sides are C strings.
    EXPECT_STREQ(c.name, known->name);
    EXPECT_EQ(c.level, known->level.value_or(kUnchanged));
  }
}

TEST(SystemInfoTest, EveryRowOfTheVersionTable) {
  struct Case {
    // Filled by position, so the values in a row must keep the order of the fields in OsFacts.
    OsFacts facts;  // major, minor, platform, product type, architecture, Server R2
    const char* name;
    int level;
  };
  // How a gap in the table is answered depends on the major version. An unlisted minor of 6, such
  // as 6.4, gives an empty name and no level; one of 4 or 5, such as 5.3, gives an empty name with
  // level 0; an unlisted major, such as 3 or 10, gives the unknown-system name and no level. For
  // 5.2 a workstation with architecture 9 is XP x64 even with the R2 flag set, while in the other
  // 5.2 rows that flag decides between 2003 and 2003 R2.
  const Case cases[] = {
      {{6, 2, kNt, kWorkstation, 9, false}, "Microsoft Windows 8", 3},
      {{6, 2, kNt, kServer, 9, false}, "Microsoft Windows Server 2012", kUnchanged},
      {{6, 1, kNt, kWorkstation, 9, false}, "Microsoft Windows 7", 1},
      {{6, 1, kNt, kServer, 9, false}, "Microsoft Windows Server 2008 R2", kUnchanged},
      {{6, 1, kNt, kController, 9, false}, "Microsoft Windows Server 2008 R2", kUnchanged},
      {{6, 0, kNt, kWorkstation, 0, false}, "Microsoft Windows Vista", 0},
      {{6, 0, kNt, kServer, 0, false}, "Microsoft Windows Server 2008", kUnchanged},
      {{6, 3, kNt, kWorkstation, 9, false}, "", kUnchanged},
      {{6, 4, kNt, kWorkstation, 9, false}, "", kUnchanged},
      {{5, 2, kNt, kWorkstation, 9, false}, "Microsoft Windows XP Professional x64 Edition", 0},
      {{5, 2, kNt, kWorkstation, 9, true}, "Microsoft Windows XP Professional x64 Edition", 0},
      {{5, 2, kNt, kWorkstation, 0, false}, "Microsoft Windows Server 2003", 0},
      {{5, 2, kNt, kServer, 9, false}, "Microsoft Windows Server 2003", 0},
      {{5, 2, kNt, kServer, 9, true}, "Microsoft Windows Server 2003 R2", 0},
      {{5, 2, kNt, kWorkstation, 6, true}, "Microsoft Windows Server 2003 R2", 0},
      {{5, 1, kNt, kWorkstation, 0, false}, "Microsoft Windows XP", 0},
      {{5, 0, kNt, kServer, 0, false}, "Microsoft Windows 2000", 0},
      {{5, 3, kNt, kWorkstation, 0, false}, "", 0},
      {{4, 90, k9x, kWorkstation, 0, false}, "Microsoft Windows Me", 0},
      {{4, 10, k9x, kWorkstation, 0, false}, "Microsoft Windows 98", 0},
      {{4, 0, kNt, kWorkstation, 0, false}, "Microsoft Windows NT 4.0", 0},
      {{4, 0, k9x, kWorkstation, 0, false}, "Microsoft Windows 95", 0},
      {{4, 0, 0, kWorkstation, 0, false}, "", 0},
      {{4, 20, k9x, kWorkstation, 0, false}, "", 0},
      {{3, 51, kNt, kWorkstation, 0, false}, "未知操作系统", kUnchanged},
      {{10, 0, kNt, kWorkstation, 9, false}, "未知操作系统", kUnchanged},
  };
  for (const auto& c : cases) {
    const OsFacts& f = c.facts;
    // Spells out the facts for a failure message, since several rows share one name and would look
    // alike without them.
    SCOPED_TRACE(std::to_string(f.major) + "." + std::to_string(f.minor) + " platform " +
                 std::to_string(f.platformId) + " product " + std::to_string(f.productType) + " arch " +
                 std::to_string(f.architecture) + (f.serverR2 ? " R2" : ""));
    const auto identity = actions::IdentifyOsVersion(f);
    EXPECT_STREQ(c.name, identity.name);
    // An empty optional becomes -1 here, so a level of 0 stays distinct from no level.
    EXPECT_EQ(c.level, identity.level.value_or(kUnchanged));
  }
}

// LogSystemInfo on the simulated PC's versions: which lines, which level.
TEST(SystemInfoTest, LoggedVersionsAndTheirLevels) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the version is the machine's own";
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    // Chosen in most rows to differ from the result, so that a level that is set can be told from
    // one that is left alone.
    int levelBefore;
    std::vector<std::string> lines;  // after the screen line
    int levelAfter;
  };
  // The versions settled by the kernel numbers log two lines, the others one. The Windows 10 text
  // ends in a line break and the 8.1 text does not, so the strings must stay as they are. A
  // version without a level keeps the one from before: 6.5.1 starts at 3 and ends at 3, while
  // Windows 7 takes 5 down to 1. A failed query logs its two error lines and keeps the level too.
  const Case cases[] = {
      {{}, 1, {"[此电脑的系统版本为:]: Microsoft Windows 10", "此电脑的系统版本为: Microsoft Windows 10\n"}, 5},
      // Windows 11 and Server 2022 have the same kernel numbers.
      {{{"windows.version", "10.0.22631"}}, 1,
       {"[此电脑的系统版本为:]: Microsoft Windows 10", "此电脑的系统版本为: Microsoft Windows 10\n"}, 5},
      {{{"windows.version", "10.0.20348"}, {"windows.product_type", "server"}}, 1,
       {"[此电脑的系统版本为:]: Microsoft Windows 10", "此电脑的系统版本为: Microsoft Windows 10\n"}, 5},
      // Server 2012 R2 shares 8.1's.
      {{{"windows.version", "6.3.9600"}, {"windows.product_type", "server"}}, 1,
       {"[此电脑的系统版本为:]: Microsoft Windows 8.1", "此电脑的系统版本为: Microsoft Windows 8.1"}, 4},
      {{{"windows.version", "6.1.7601"}}, 5, {"此电脑的系统版本为: Microsoft Windows 7"}, 1},
      {{{"windows.version", "6.1.7601"}, {"windows.product_type", "server"}}, 1,
       {"此电脑的系统版本为: Microsoft Windows Server 2008 R2"}, 1},
      {{{"windows.version", "6.2.9200"}, {"windows.product_type", "server"}}, 5,
       {"此电脑的系统版本为: Microsoft Windows Server 2012"}, 5},
      {{{"windows.version", "6.2.9200"}}, 1, {"此电脑的系统版本为: Microsoft Windows 8"}, 3},
      {{{"windows.version", "5.2.3790"}, {"architecture", "x64"}}, 1,
       {"此电脑的系统版本为: Microsoft Windows XP Professional x64 Edition"}, 0},
      {{{"windows.version", "5.2.3790"}, {"architecture", "x86"}, {"windows.server_r2", "yes"}}, 1,
       {"此电脑的系统版本为: Microsoft Windows Server 2003 R2"}, 0},
      {{{"windows.version", "4.10.2222"}, {"windows.platform", "9x"}}, 1, {"此电脑的系统版本为: Microsoft Windows 98"}, 0},
      {{{"windows.version", "6.5.1"}}, 3, {"此电脑的系统版本为: "}, 3},
      {{{"windows.version", "11.0.1"}}, 3, {"此电脑的系统版本为: 未知操作系统"}, 3},
      {{{"windows.version", "6.1.7601"}, {"windows.version_query", "fails"}}, 5,
       {"[错误！ 此电脑的系统版本获取失败:]: ", "错误！ 此电脑的系统版本获取失败"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    // A new PC for the row, so settings such as the server product type do not carry over. What a
    // row leaves out keeps its default, which is why the empty first row is Windows 10.
    TestPc pc;
    for (const auto& [key, value] : c.settings) pc.SetSetting(key, value);
    // Set directly before the call, because the level is process-wide and still holds the result
    // of the former row.
    actions::OsVersionLevel() = c.levelBefore;
    CapturedLog log;
    actions::LogSystemInfo();
    // The size line comes first whatever the version, even when the version query fails; 1920 x
    // 1080 is the simulated PC's default.
    std::vector<std::string> expected{"system screen width:1920 height:1080"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(expected, log.Messages());
    EXPECT_EQ(c.levelAfter, actions::OsVersionLevel());
  }
  // Puts back the level of 1 that other tests start from.
  actions::OsVersionLevel() = 1;
}

// On the machine the tests run on: the simulated PC's defaults, or what Wine
// with the prefix set to Windows 10 and the null graphics driver reports.
TEST(SystemInfoTest, TheTestMachineIsWindows10) {
  // Runs on both kinds of machine without a skip, and changes no settings, so the values checked
  // are the ones the machine itself reports.
  TestPc pc;
  // Starts away from the expected 5, so the check at the end proves that the call has set it.
  actions::OsVersionLevel() = 1;
  CapturedLog log;
  actions::LogSystemInfo();
  // Only the desktop size differs between the two machines; the version lines below are the same
  // for both.
  const std::string screen =
      TestPc::Simulated() ? "system screen width:1920 height:1080" : "system screen width:1024 height:768";
  EXPECT_EQ((std::vector<std::string>{screen, "[此电脑的系统版本为:]: Microsoft Windows 10",
                                      "此电脑的系统版本为: Microsoft Windows 10\n"}),
            log.Messages());
  EXPECT_EQ(5, actions::OsVersionLevel());
  actions::OsVersionLevel() = 1;
}

}  // namespace
