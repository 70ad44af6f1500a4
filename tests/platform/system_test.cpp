// System facts, text conversion and version resources through the seam.
#include <gtest/gtest.h>

#include "core/process_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/version_info.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace sysinfo = platform::sysinfo;

// Checks text conversion, the reported processor architecture and version strings, partly through
// the platform layer and partly through the core helpers built for callers. Architecture cases
// change a setting on a simulated PC and then compare the raw constant with the yes-or-no answer.
// The version helper returns a bool and puts its text in the caller's string, so both are checked.
TEST(TextTest, ChineseRoundTripsThroughTheNarrowEncoding) {
  // The narrow literal is GBK on Windows and UTF-8 on Linux; both mean the same text.
  EXPECT_EQ(u"钉钉", platform::text::AnsiToWide("钉钉"));
  EXPECT_EQ("OPS系统为64位！", platform::text::WideToAnsi(u"OPS系统为64位！"));
  EXPECT_EQ("", platform::text::WideToAnsi(u""));
  EXPECT_EQ(u"C:\\Users", platform::text::AnsiToWide("C:\\Users"));
}

TEST(SysinfoTest, TheTestMachineIs64Bit) {
  TestPc pc;
  EXPECT_EQ(sysinfo::kArchX64, sysinfo::NativeArchitecture());
  ASSERT_TRUE(sysinfo::NativeArchitectureByLookup().has_value());
  EXPECT_TRUE(core::IsNative64Bit());
}

TEST(SysinfoTest, SimulatedArchitectures) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the architecture is the machine's own";
  struct Case {
    const char* setting;
    std::uint16_t arch;
    bool is64;
  };
  // Among these four only x64 and ia64 count as 64-bit. The answer for arm64 is false, so false
  // must not be read as x86.
  const Case cases[] = {{"x86", sysinfo::kArchX86, false},
                        {"ia64", sysinfo::kArchIa64, true},
                        {"arm64", sysinfo::kArchArm64, false},
                        {"x64", sysinfo::kArchX64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TestPc pc;
    pc.SetSetting("architecture", c.setting);
    EXPECT_EQ(c.arch, sysinfo::NativeArchitecture());
    EXPECT_EQ(c.is64, core::IsNative64Bit());
  }
  TestPc pc;
  // With this setting the lookup gives an empty optional, which callers have to test before using
  // the value.
  pc.SetSetting("native_system_info", "absent");
  EXPECT_FALSE(sysinfo::NativeArchitectureByLookup().has_value());
}

TEST(VersionInfoTest, FilesWithoutAResourceHaveNoVersion) {
  TestPc pc;
  std::string plain = pc.Scratch() + "plain.txt";
  { auto f = platform::files::Open(plain, "w"); }
  // The preset text shows that a failed call leaves the caller's string as it was. An empty key
  // name or an empty path fails as well.
  std::string value = "untouched";
  EXPECT_FALSE(core::GetFileVersionString("FileVersion", plain, value));
  EXPECT_EQ("untouched", value);
  EXPECT_FALSE(core::GetFileVersionString("", plain, value));
  EXPECT_FALSE(core::GetFileVersionString("FileVersion", "", value));
}

TEST(VersionInfoTest, OwnExecutableOfTheLinuxBuildCarriesTheVersion) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the test executable has no version resource on Windows";
  auto self = platform::process::OwnExecutablePath();
  ASSERT_TRUE(self.ok());
  std::string value;
  ASSERT_TRUE(core::GetFileVersionString("FileVersion", self.value(), value));
  EXPECT_EQ(VARNEL_FILE_VERSION, value);
  // A file that has a version resource but lacks the key still gives true, and the string is
  // overwritten with empty text. True alone therefore does not mean that a value was found.
  ASSERT_TRUE(core::GetFileVersionString("NoSuchKey", self.value(), value));
  EXPECT_EQ("", value);
}

}  // namespace
