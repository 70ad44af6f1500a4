// Processes, the named mutex and the shell: real processes on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/process_helpers.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
using testing_support::WaitForProcess;
namespace process = platform::process;

// Starts, finds and ends real programs through the platform layer, and checks what each call
// reports against the list of running processes. The two killing tests take the same path: install
// a sleeper under a name of its own, open it hidden, wait until it is listed, look up its pid,
// then end it. On the simulated PC the starts are also read back as text records. BaseName makes a
// full path comparable with a process entry; without a backslash, npos + 1 wraps to 0 and the
// whole string comes back.
std::string BaseName(const std::string& windowsPath) { return windowsPath.substr(windowsPath.rfind('\\') + 1); }

TEST(ProcessTest, SnapshotStartsWithTheIdleProcessAndHoldsThisOne) {
  auto snap = process::Snapshot();
  ASSERT_TRUE(snap.ok());
  ASSERT_GT(snap.value().size(), 2u);
  EXPECT_EQ(0u, snap.value()[0].pid);
  auto self = process::OwnExecutablePath();
  ASSERT_TRUE(self.ok());
  // The entry is searched by pid, since another running process could have the same executable
  // name.
  auto me = std::find_if(snap.value().begin(), snap.value().end(),
                         [](const process::ProcessEntry& e) { return e.pid == process::CurrentPid(); });
  ASSERT_NE(me, snap.value().end());
  EXPECT_EQ(BaseName(self.value()), me->exeName);
}

TEST(ProcessTest, TerminateEndsAStartedProgram) {
  TestPc pc;
  std::string exe = pc.InstallSleeper("varnelTermTarget.exe");
  ASSERT_TRUE(platform::shell::Open(exe, "open", "30", "", platform::shell::WindowMode::Hidden).ok());
  // A successful Open is not taken to mean that the process is already listed, so the lookup below
  // must come after this wait.
  ASSERT_TRUE(WaitForProcess("varnelTermTarget.exe", true));
  std::uint32_t pid = 0;
  ASSERT_TRUE(core::FindProcessByName("varnelTermTarget.exe", pid));
  EXPECT_EQ(process::TerminateOutcome::Terminated, process::Terminate(pid, 0));
  // Terminate returns once the process has stopped: no wait needed here.
  EXPECT_FALSE(core::FindProcessByName("varnelTermTarget.exe", pid));
}

TEST(ProcessTest, TerminateOfAnAbsentProcessCannotOpenIt) {
  // OpenFailed tells a pid that could not be opened from a process that was opened but not ended.
  EXPECT_EQ(process::TerminateOutcome::OpenFailed, process::Terminate(0x7FFFFFF0u, 0));
}

TEST(ProcessTest, ForceKillTreeEndsTheProgram) {
  if (!TestPc::Simulated() && platform::registry::KeyExists(platform::registry::Hive::LocalMachine, "Software\\Wine")) {
    GTEST_SKIP() << "Wine's taskkill has no /T option";
  }
  TestPc pc;
  std::string exe = pc.InstallSleeper("varnelTreeTarget.exe");
  ASSERT_TRUE(platform::shell::Open(exe, "open", "30", "", platform::shell::WindowMode::Hidden).ok());
  ASSERT_TRUE(WaitForProcess("varnelTreeTarget.exe", true));
  std::uint32_t pid = 0;
  ASSERT_TRUE(core::FindProcessByName("varnelTreeTarget.exe", pid));
  ASSERT_TRUE(process::ForceKillTree(pid).ok());
  // Success above only covers issuing the kill, so unlike after Terminate the test has to wait for
  // the name to disappear.
  EXPECT_TRUE(WaitForProcess("varnelTreeTarget.exe", false, 15000));
}

TEST(ProcessTest, ShellOpenOfAMissingFileFails) {
  TestPc pc;
  EXPECT_FALSE(platform::shell::Open(pc.Scratch() + "absent.exe", "open", "", "",
                                     platform::shell::WindowMode::Hidden).ok());
}

TEST(ProcessTest, SimulatedShellRecordsEveryStart) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the launch record belongs to the simulated PC";
  TestPc pc;
  std::string doc = pc.Scratch() + "cleanGarbage.bat";
  // The document must exist first, because opening a missing file fails.
  std::ofstream(platform::files::NativePath(doc)) << "echo\n";
  ASSERT_TRUE(platform::shell::Open(doc, "open", "/q", "", platform::shell::WindowMode::Hidden).ok());
  ASSERT_TRUE(process::ForceKillTree(0x7FFFFFF0u).ok());
  // A record holds the verb, file, parameters, the empty fourth argument and the window mode,
  // parted by tabs. The pid 0x7FFFFFF0 appears in decimal, 2147483632.
  EXPECT_EQ((std::vector<std::string>{"open\t" + doc + "\t/q\t\thidden",
                                      "open\tcmd.exe\t/c taskkill /F /PID 2147483632 /T\t\thidden"}),
            pc.Launches());
}

TEST(InstanceTest, SecondHolderOfTheMutexIsRefused) {
  TestPc pc;
  EXPECT_TRUE(platform::instance::AcquireNamedMutex("VarnelServiceTestMutex"));
  // The refusal also holds within one process, and it goes by name: the longer name below is still
  // free.
  EXPECT_FALSE(platform::instance::AcquireNamedMutex("VarnelServiceTestMutex"));
  EXPECT_TRUE(platform::instance::AcquireNamedMutex("VarnelServiceTestMutex2"));
}

}  // namespace
