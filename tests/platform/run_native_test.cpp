// WinExec through the shell seam: a program found on the search path starts,
// a missing one fails with WinExec's own code; on Linux every start is only
// recorded, with the command line split into file and parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace shell = platform::shell;

TEST(RunNativeTest, StartsOrRecordsTheCommandLine) {
  TestPc pc;
  // "cmd.exe /c exit 0" ends at once on Windows.
  auto started = shell::RunNative("cmd.exe /c exit 0", shell::WindowMode::Hidden);
  ASSERT_TRUE(started.ok()) << started.error().Describe();
  if (TestPc::Simulated()) {
    // Wine has no osk.exe; the simulated shell records it as it would be started.
    ASSERT_TRUE(shell::RunNative("  osk.exe", shell::WindowMode::Normal).ok());
    EXPECT_EQ((std::vector<std::string>{"winexec\tcmd.exe\t/c exit 0\t\thidden", "winexec\tosk.exe\t\t\tnormal"}),
              pc.Launches());
  }
}

TEST(RunNativeTest, AProgramThatIsNowhereFailsWithFileNotFound) {
  if (TestPc::Simulated()) GTEST_SKIP() << "the simulated shell records every start";
  TestPc pc;
  auto started = shell::RunNative("varnel-no-such-program.exe", shell::WindowMode::Normal);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ("WinExec", started.error().operation);
  EXPECT_EQ(2, started.error().code);  // ERROR_FILE_NOT_FOUND, WinExec's own result
}

}  // namespace
