// Parts of the test machine that are the same on both builds.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "core/process_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace testing_support {

// Copies the helper in binary from the running test program's own folder. Cutting after the last
// backslash keeps it, so "C:\t\a.exe" gives "C:\t\" and the helper's name can be appended
// directly.
std::string TestPc::InstallSleeper(const std::string& exeName) const {
  auto self = platform::process::OwnExecutablePath();
  std::string dir = self.value().substr(0, self.value().rfind('\\') + 1);
  std::string source = platform::files::NativePath(dir + "varnel_test_sleeper.exe");
  std::string target = scratch_ + exeName;
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(platform::files::NativePath(target), std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // Closed before the path is returned, so that the copy is complete on disk and no longer held
  // open for writing when a test starts it.
  out.close();
  // A file made by a stream has no execute permission on Linux; add leaves the other permission
  // bits as they are.
  std::filesystem::permissions(platform::files::NativePath(target), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  return target;
}

bool WaitForProcess(const std::string& exeName, bool present, int timeoutMs) {
  return WaitUntil(
      [&] {
        std::uint32_t pid = 0;
        return core::FindProcessByName(exeName, pid) == present;
      },
      timeoutMs, 20);
}

std::vector<std::uint32_t> ProcessIds(const std::string& exeName) {
  std::vector<std::uint32_t> out;
  auto snap = platform::process::Snapshot();
  // A failed snapshot gives an empty list, the same as no match. Names are compared exactly,
  // including case.
  if (snap) {
    for (const auto& e : snap.value()) {
      if (e.exeName == exeName) out.push_back(e.pid);
    }
  }
  return out;
}

}  // namespace testing_support
