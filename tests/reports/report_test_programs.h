// Programs the report tests start and watch: the test helper program copied
// under a name of the test's choosing, started through the shell, and ended
// when the object goes. Used by the process, software usage and meeting tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace testing_support {

// The ids of the running processes of that executable name, in snapshot order.
inline std::vector<std::uint32_t> PidsNamed(const std::string& exeName) {
  std::vector<std::uint32_t> pids;
  auto snap = platform::process::Snapshot();
  if (!snap) return pids;
  for (const auto& e : snap.value()) {
    if (e.exeName == exeName) pids.push_back(e.pid);
  }
  return pids;
}

class StartedPrograms {
 public:
  explicit StartedPrograms(const TestPc& pc) : pc_(pc) {}
  ~StartedPrograms() { EndAll(); }
  StartedPrograms(const StartedPrograms&) = delete;
  StartedPrograms& operator=(const StartedPrograms&) = delete;

  // Starts one more process of that name with the arguments; returns its id,
  // or 0 when it did not appear within 10 s.
  std::uint32_t Start(const std::string& exeName, const std::string& arguments = "60") {
    const auto before = PidsNamed(exeName);
    const std::string exe = pc_.InstallSleeper(exeName);
    if (!platform::shell::Open(exe, "open", arguments, "", platform::shell::WindowMode::Hidden)) return 0;
    std::uint32_t found = 0;
    WaitUntil(
        [&] {
          for (auto pid : PidsNamed(exeName)) {
            bool old = false;
            for (auto b : before) old = old || b == pid;
            if (!old) found = pid;
          }
          return found != 0;
        },
        10000, 10);
    if (found != 0) pids_.push_back(found);
    return found;
  }

  // Ends one started process and waits until it has gone.
  void End(std::uint32_t pid) {
    platform::process::Terminate(pid, 0);
    WaitUntil([&] { return !Running(pid); }, 5000, 10);
  }

  void EndAll() {
    for (auto pid : pids_) End(pid);
    pids_.clear();
  }

 private:
  static bool Running(std::uint32_t pid) {
    auto snap = platform::process::Snapshot();
    if (!snap) return false;
    for (const auto& e : snap.value()) {
      if (e.pid == pid) return true;
    }
    return false;
  }

  const TestPc& pc_;
  std::vector<std::uint32_t> pids_;
};

}  // namespace testing_support
