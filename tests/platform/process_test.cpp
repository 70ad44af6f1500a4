// Processes, the named mutex and the shell: real processes on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/process_helpers.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "support/descriptor_limit.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace {

using testing_support::TestPc;
using testing_support::WaitUntil;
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

// The name a snapshot gives `pid`, or "" when it lists no such process.
std::string ListedName(std::uint32_t pid) {
  auto snap = process::Snapshot();
  if (!snap.ok()) return "";
  for (const auto& e : snap.value()) {
    if (e.pid == pid) return e.exeName;
  }
  return "";
}

// The shell line that writes the pid in `var` ("$$", "$!") to pidFile whole.
std::string PidLine(const std::string& pidFile, const char* var) {
  return std::string("echo ") + var + " > '" + pidFile + ".tmp' && mv '" + pidFile + ".tmp' '" + pidFile + "'\n";
}

// Writes `body` as the shell script `script` (a Windows path), starts it, and
// returns the pid it writes to pidFile; 0 when none came.
std::uint32_t StartScript(const std::string& script, const std::string& body, const std::string& pidFile) {
  const std::string native = platform::files::NativePath(script);
  std::ofstream(native) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(native, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  if (!platform::shell::Open(script, "open", "", "", platform::shell::WindowMode::Hidden).ok()) return 0;
  std::uint32_t pid = 0;
  WaitUntil([&] { return (std::ifstream(pidFile) >> pid) && pid != 0; }, 15000, 20);
  return pid;
}

// The simulated PC's snapshot keeps what it read of each process between
// snapshots; a process that runs another program in its place is listed by
// the new program's name, under the same pid.
TEST(ProcessTest, AProcessThatExecsIsListedByItsNewProgram) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "a Windows process never changes its program";
  TestPc pc;
  const std::string next = pc.InstallSleeper("varnelExecNext.exe");
  const std::string pidFile = platform::files::NativePath(pc.Scratch() + "exec.pid");
  const std::string goFile = platform::files::NativePath(pc.Scratch() + "exec.go");
  const std::string script = pc.Scratch() + "varnelExecFirst.exe";
  const std::uint32_t pid =
      StartScript(script,
                  PidLine(pidFile, "$$") + "while [ ! -e '" + goFile + "' ]; do sleep 0.02; done\n" + "exec '" +
                      platform::files::NativePath(next) + "' 30\n",
                  pidFile);
  ASSERT_NE(0u, pid);
  // Seen (and kept) under the shell's name first.
  const std::string before = ListedName(pid);
  EXPECT_NE("", before);
  EXPECT_NE("varnelExecNext.exe", before);
  std::ofstream(goFile) << "go\n";
  EXPECT_TRUE(WaitUntil([&] { return ListedName(pid) == "varnelExecNext.exe"; }, 15000, 20));
  EXPECT_EQ(process::TerminateOutcome::Terminated, process::Terminate(pid, 0));
  EXPECT_EQ("", ListedName(pid));
}

// What the snapshot keeps of ended processes goes with them: after many
// programs started and ended, every descriptor it keeps is of a process the
// last snapshot listed.
TEST(ProcessTest, EndedProcessesLeaveNoDescriptorsBehind) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the simulated PC's snapshot is the one that keeps descriptors";
  TestPc pc;
  const std::string exe = pc.InstallSleeper("varnelManyTarget.exe");
  // The watched pids that the snapshot taken just before does not list.
  auto unlisted = [] {
    std::vector<std::uint32_t> out;
    auto snap = process::Snapshot();
    auto watched = testing_support::WatchedProcessIds();
    if (!snap.ok() || !watched) return std::vector<std::uint32_t>{0xFFFFFFFFu};  // cannot tell: fails below
    for (auto pid : *watched) {
      const bool listed = std::any_of(snap.value().begin(), snap.value().end(),
                                      [pid](const process::ProcessEntry& e) { return e.pid == pid; });
      if (!listed) out.push_back(pid);
    }
    return out;
  };
  constexpr std::size_t kPrograms = 60;
  for (std::size_t i = 0; i < kPrograms; ++i) {
    ASSERT_TRUE(platform::shell::Open(exe, "open", "30", "", platform::shell::WindowMode::Hidden).ok());
  }
  ASSERT_TRUE(WaitUntil([&] { return testing_support::ProcessIds("varnelManyTarget.exe").size() == kPrograms; },
                        15000, 20));
  process::Snapshot();
  const auto started = testing_support::ProcessIds("varnelManyTarget.exe");
  auto watched = testing_support::WatchedProcessIds();
  ASSERT_TRUE(watched.has_value());
  // Each running program is watched, through three descriptors.
  for (auto pid : started) EXPECT_EQ(3, std::count(watched->begin(), watched->end(), pid)) << pid;
  // Half of them end and a snapshot sees them ending; the other half end
  // unseen, and /proc is listed again without them (a start hands out a pid).
  const std::size_t half = kPrograms / 2;
  for (std::size_t i = 0; i < half; ++i) process::Terminate(started[i], 0);
  EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessIds("varnelManyTarget.exe").size() == kPrograms - half; },
                        15000, 20));
  EXPECT_EQ(std::vector<std::uint32_t>{}, unlisted());
  for (std::size_t i = half; i < kPrograms; ++i) process::Terminate(started[i], 0);
  // Collected: its pid is gone, or another program's (comm is the name cut to 15 bytes).
  auto collected = [](std::uint32_t pid) {
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    return comm != "varnelManyTarge";
  };
  ASSERT_TRUE(WaitUntil([&] { return std::all_of(started.begin(), started.end(), collected); }, 15000, 20));
  ASSERT_TRUE(platform::shell::Open(exe, "open", "30", "", platform::shell::WindowMode::Hidden).ok());
  ASSERT_TRUE(WaitForProcess("varnelManyTarget.exe", true, 15000));
  EXPECT_EQ(std::vector<std::uint32_t>{}, unlisted());
  for (auto pid : testing_support::ProcessIds("varnelManyTarget.exe")) process::Terminate(pid, 0);
  watched = testing_support::WatchedProcessIds();
  ASSERT_TRUE(watched.has_value());
  for (auto pid : started) EXPECT_EQ(0, std::count(watched->begin(), watched->end(), pid)) << pid;
}

// A program that has ended is not listed while its parent has not collected
// it (a zombie), as Windows lists no process that has exited.
TEST(ProcessTest, AnEndedProgramIsNotListedBeforeItsParentCollectsIt) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "Windows has no uncollected processes";
  TestPc pc;
  const std::string parent = pc.InstallSleeper("varnelZombieParent.exe");
  const std::string child = pc.InstallSleeper("varnelZombieChild.exe");
  const std::string pidFile = platform::files::NativePath(pc.Scratch() + "zombie.pid");
  const std::string script = pc.Scratch() + "varnelZombieStart.exe";
  // The child is left to the sleeper, which never collects its children.
  const std::uint32_t pid = StartScript(script,
                                        "'" + platform::files::NativePath(child) + "' 1 &\n" + PidLine(pidFile, "$!") +
                                            "exec '" + platform::files::NativePath(parent) + "' 30\n",
                                        pidFile);
  ASSERT_NE(0u, pid);
  EXPECT_TRUE(WaitUntil([&] { return ListedName(pid) == "varnelZombieChild.exe"; }, 15000, 20));
  // Ended after its second, still in /proc under its parent.
  EXPECT_TRUE(WaitUntil([&] { return ListedName(pid).empty(); }, 15000, 20));
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  for (auto p : testing_support::ProcessIds("varnelZombieParent.exe")) process::Terminate(p, 0);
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
