// Start-up steps: installed whiteboard paths from the registry, the data
// folder, and the removal of a running collector.
#include <gtest/gtest.h>

#include <vector>

#include "core/log.h"
#include "core/process_helpers.h"
#include "hid/whiteboard_paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "service/startup.h"
#include "support/captured_log.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace {

using testing_support::CapturedLog;
using testing_support::TestPc;
namespace reg = platform::registry;

// The place where 64-bit Windows keeps the uninstall entries of 32-bit programs. WOW6432Node is
// spelled out in the path, so the test writes it through the 64-bit view.
const char* kStarter64 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1";
// The same entry on a 32-bit system, which has no redirected branch.
const char* kStarter32 =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1";

// The path is the InstallLocation value with "Starter.exe" joined on as it stands, provided the
// value has at least three characters. The result goes into the shared hid::Paths(), which later
// rows overwrite.
TEST(StarterPathTest, FoundThroughTheInnoSetupKeyOfThe64BitSystem) {
  TestPc pc;
  {
    // The inner scope ends this capture before the loop starts its own. The logger is given one
    // sink at a time, and a capture's destructor clears it, so overlapping captures would cut each
    // other off.
    CapturedLog log;
    service::FindStarterPath();
    EXPECT_EQ("", hid::Paths().StarterPath) << "no key, no path";
    // Without the key, Is64BitOS is asked once.
    EXPECT_EQ(std::vector<std::string>{"[Is64BitOS]: OPS系统为64位！"}, log.Messages());
  }
  struct Case {
    const char* location;
    const char* expected;
  };
  // The rows share one registry value and one Paths object. "C:" comes after a row that found a
  // path, so its empty result also shows that a value too short to use leaves no earlier path
  // behind.
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Morva\\", "C:\\Program Files (x86)\\Morva\\Starter.exe"},
      {"C:\\", "C:\\Starter.exe"},  // three characters are enough
      {"C:", ""},                   // two are not
      {"", ""},
      {"D:\\Suite", "D:\\SuiteStarter.exe"},  // no backslash is added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, kStarter64, "InstallLocation", c.location,
                                 reg::View::View64).ok());
    CapturedLog log;
    service::FindStarterPath();
    EXPECT_EQ(c.expected, hid::Paths().StarterPath);
    // One message comes from the look before the key is opened and one from after it; the run
    // without a key above stops at the first.
    EXPECT_EQ(2u, log.Messages().size()) << "Is64BitOS is asked again once the key is open";
  }
}

TEST(StarterPathTest, ThirtyTwoBitSystemReadsTheUnredirectedKey) {
  // The architecture can be switched only on the simulated PC.
  if (!TestPc::Simulated()) GTEST_SKIP() << "needs a 32-bit system";
  TestPc pc;
  pc.SetSetting("architecture", "x86");
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, kStarter64, "InstallLocation", "C:\\Wrong\\").ok());
  CapturedLog log;
  service::FindStarterPath();
  EXPECT_EQ("", hid::Paths().StarterPath);
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, kStarter32, "InstallLocation", "C:\\Morva\\",
                               reg::View::View32).ok());
  service::FindStarterPath();
  EXPECT_EQ("C:\\Morva\\Starter.exe", hid::Paths().StarterPath);
  // One message from the first call, which found no key, and two from the second, which opened it.
  ASSERT_EQ(3u, log.Messages().size());
  EXPECT_EQ("[Is64BitOS]: OPS系统为32位！", log.Messages()[0]);
}

// Here a backslash is put between the folder and the file name, unlike the Starter path, where
// "D:\Suite" gives "D:\SuiteStarter.exe".
TEST(NotebookPathTest, BothPathsComeFromTheNotebookFolder) {
  TestPc pc;
  const char* key = "SOFTWARE\\SMART Technologies\\Notebook Software\\Install Information";
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, key, "NotebookExePath",
                               "C:\\Program Files\\SMART Technologies\\Education Software").ok());
  service::ReadNotebookPaths();
  EXPECT_EQ("C:\\Program Files\\SMART Technologies\\Education Software\\SmartShortcuts.exe",
            hid::Paths().SmartShortcutsPath);
  EXPECT_EQ("C:\\Program Files\\SMART Technologies\\Education Software\\Notebook.exe",
            hid::Paths().NotebookProgramPath);
}

TEST(NotebookPathTest, MissingValueClearsThePaths) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "needs a registry without the value";
  TestPc pc;
  // Filled beforehand so that the empty results prove the paths were overwritten and not just
  // never set.
  hid::Paths().SmartShortcutsPath = "stale";
  hid::Paths().NotebookProgramPath = "stale";
  service::ReadNotebookPaths();
  EXPECT_EQ("", hid::Paths().SmartShortcutsPath);
  EXPECT_EQ("", hid::Paths().NotebookProgramPath);
}

TEST(HardwareFolderTest, HiddenOnlyWhenCreatedNow) {
  TestPc pc;
  // An existing folder would take the other branch, and the test would then change the attributes
  // of a folder it did not create.
  if (platform::files::Exists(service::kHardwareFolder)) GTEST_SKIP() << "the folder exists on this machine already";
  service::CreateHardwareFolder();
  auto attrs = platform::files::GetAttributes(service::kHardwareFolder);
  ASSERT_TRUE(attrs.ok());
  EXPECT_TRUE(attrs.value().directory);
  EXPECT_TRUE(attrs.value().hidden);
  // A folder that was there before keeps its attributes.
  ASSERT_TRUE(platform::files::SetHidden(service::kHardwareFolder, false).ok());
  // The hidden flag was just taken off, so a second call that hid the folder regardless would show
  // here.
  service::CreateHardwareFolder();
  EXPECT_FALSE(platform::files::GetAttributes(service::kHardwareFolder).value().hidden);
}

// The collector is found by its program name, so a real process of that name has to be running
// before RemoveCollector is called.
TEST(CollectorTest, RunningCollectorIsTerminated) {
  TestPc pc;
  const std::string name = "collectServiceUnit.exe";
  std::string exe = pc.InstallSleeper(name);
  ASSERT_TRUE(platform::shell::Open(exe, "open", "60", "", platform::shell::WindowMode::Hidden).ok());
  // The shell returns without a promise that the process can be found yet; the lookup below needs
  // it to be there.
  ASSERT_TRUE(testing_support::WaitForProcess(name, true));
  std::uint32_t pid = 0;
  ASSERT_TRUE(core::FindProcessByName(name, pid));
  CapturedLog log;
  service::RemoveCollector(name);
  // The whole list is compared, so the order counts and a further message, such as the taskkill
  // one, would fail the test.
  std::vector<std::string> expected{"collectService is runing and pid is " + std::to_string(pid) + ", kill it !",
                                    "kill collectService success!"};
  EXPECT_EQ(expected, log.Messages());
  // Checked without waiting: the process must be gone by the time RemoveCollector returns.
  EXPECT_FALSE(core::FindProcessByName(name, pid));
}

// A collector that is still there after its termination (here a second one
// of the name takes its place) is killed with its process tree by taskkill.
TEST(CollectorTest, ACollectorStillFoundAfterTheTerminationIsKilledByTaskkill) {
  TestPc pc;
  const std::string name = "collectServiceTwice.exe";
  std::string exe = pc.InstallSleeper(name);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(platform::shell::Open(exe, "open", "60", "", platform::shell::WindowMode::Hidden).ok());
  }
  // Both must be running first. With only one, the termination would leave nothing to find and the
  // taskkill branch would not be reached.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return testing_support::ProcessIds(name).size() == 2; }, 5000));
  std::uint32_t first = 0;
  // RemoveCollector is expected to terminate the one this lookup returns. The order of ProcessIds
  // need not match it, so the second id is picked by comparing, not by position.
  ASSERT_TRUE(core::FindProcessByName(name, first));
  const auto both = testing_support::ProcessIds(name);
  const std::uint32_t second = both[0] == first ? both[1] : both[0];
  // Leaves only the launches made by RemoveCollector for the comparison below.
  pc.ClearLaunches();
  CapturedLog log;
  service::RemoveCollector(name);
  auto messages = log.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ("collectService is runing and pid is " + std::to_string(first) + ", kill it !", messages[0]);
  EXPECT_EQ("kill failed, then taskkill it!", messages[1]);
  // taskkill is not waited for: the last look may still find the collector.
  if (messages.size() > 2) {
    EXPECT_EQ((std::vector<std::string>{messages[0], messages[1], "kill collectService success!"}), messages);
  }
  if (TestPc::Simulated()) {
    // The fields are separated by tabs: verb, program, arguments, an empty working folder and the
    // window mode. The id must be the survivor's, not that of the process already terminated.
    EXPECT_EQ(std::vector<std::string>{"open\tcmd.exe\t/c taskkill /F /PID " + std::to_string(second) + " /T\t\thidden"},
              pc.Launches());
  }
  // On Wine the remaining processes are ended here so that none outlives the test, and the return
  // skips a wait that could only time out.
  if (!TestPc::Simulated() && reg::KeyExists(reg::Hive::LocalMachine, "Software\\Wine")) {
    // Wine's taskkill has no /T option and ends nothing (docs/wine.md).
    for (auto pid : testing_support::ProcessIds(name)) platform::process::Terminate(pid, 0);
    return;
  }
  EXPECT_TRUE(testing_support::WaitForProcess(name, false, 10000)) << "the second collector is killed too";
}

// Uses a name that the other collector tests don't start, so a process left from one of them can't
// be found here.
TEST(CollectorTest, NothingIsLoggedWithoutACollector) {
  TestPc pc;
  CapturedLog log;
  service::RemoveCollector("collectServiceAbsent.exe");
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
