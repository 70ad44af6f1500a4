// A scratch machine for one test. On Linux a fresh simulated PC in a
// temporary folder (VARNEL_PC_ROOT points at it while the fixture lives); on
// Windows the real machine, with a scratch folder under the temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class TestPc {
 public:
  TestPc();
  ~TestPc();
  TestPc(const TestPc&) = delete;
  TestPc& operator=(const TestPc&) = delete;

  // True on the Linux build, where settings of the simulated PC can be changed.
  static bool Simulated();

  // A fresh, empty folder for this test as a Windows path, with a trailing backslash.
  const std::string& Scratch() const { return scratch_; }

  // Sets a line of the simulated PC's pc.conf (Linux build only).
  void SetSetting(const std::string& key, const std::string& value);

  // The test helper program that sleeps for the seconds given as its
  // argument, copied into the scratch folder under `exeName`; returns the copy's path.
  std::string InstallSleeper(const std::string& exeName) const;

  // The simulated PC's launch record (shell.log): one line per program started
  // through the shell, oldest first, "verb<TAB>file<TAB>parameters<TAB>directory<TAB>window".
  // Linux build only: Windows keeps no such record, and asking for it there
  // fails the test, so that no check of it passes for want of a record.
  std::vector<std::string> Launches() const;
  // Forgets the launches recorded so far (nothing to forget on Windows).
  void ClearLaunches();

 private:
  std::string root_;     // host folder of the simulated PC (Linux), empty on Windows
  std::string scratch_;
};

// Waits up to timeoutMs for a process of that name to appear (true) or, with
// present = false, to disappear.
bool WaitForProcess(const std::string& exeName, bool present, int timeoutMs = 5000);

// The ids of the running processes of that name, in the snapshot's order.
std::vector<std::uint32_t> ProcessIds(const std::string& exeName);

}  // namespace testing_support
