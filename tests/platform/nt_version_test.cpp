// The kernel's version numbers: on Windows those RtlGetNtVersionNumbers gives
// (the test prefixes report Windows 10), on Linux the simulated PC's setting.
#include <gtest/gtest.h>

#include "platform/sysinfo.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;

TEST(NtVersionTest, TheSettingOfTheSimulatedPc) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the real system's numbers are tested below";
  struct Case {
    const char* setting;  // nullptr: none
    platform::sysinfo::NtVersion expected;
  };
  const Case cases[] = {
      {nullptr, {10, 0, 19045}},
      {"6.1.7601", {6, 1, 7601}},
      {"6.3", {6, 3, 0}},
      {"windows ten", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(none)");
    TestPc pc;
    if (c.setting != nullptr) pc.SetSetting("windows.version", c.setting);
    const auto v = platform::sysinfo::KernelVersionNumbers();
    EXPECT_EQ(c.expected.major, v.major);
    EXPECT_EQ(c.expected.minor, v.minor);
    EXPECT_EQ(c.expected.build, v.build);
  }
}

// The Wine prefixes of the tests are set to Windows 10, whose kernel reports
// 10.0 with the flag nibble 0xF in the build's top bits, which is masked off.
TEST(NtVersionTest, WindowsReportsTenWithAPlainBuildNumber) {
  if (TestPc::Simulated()) GTEST_SKIP() << "the simulated PC's setting is tested above";
  const auto v = platform::sysinfo::KernelVersionNumbers();
  EXPECT_EQ(10u, v.major);
  EXPECT_EQ(0u, v.minor);
  EXPECT_GT(v.build, 0u);
  EXPECT_LT(v.build, 0x10000u);
}

}  // namespace
