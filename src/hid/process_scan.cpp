// Snapshot searches from the second entry.
#include "hid/process_scan.h"

namespace hid {

// Searches a new process snapshot by exact name; a scan that returns true with pid 0 took its
// snapshot but found no match, so callers must check both.
std::uint32_t FindFromSecondEntry(const std::vector<platform::process::ProcessEntry>& snapshot,
                                  const std::string& name) {
  for (std::size_t i = 1; i < snapshot.size(); ++i) {
    if (snapshot[i].exeName == name) return snapshot[i].pid;
  }
  return 0;
}

ProcessSnapshot& ProcessListSource() {
  static ProcessSnapshot source = platform::process::Snapshot;
  return source;
}

bool ScanForProcess(const std::string& name, std::uint32_t& pid) {
  pid = 0;
  auto snapshot = ProcessListSource()();
  if (!snapshot) return false;
  pid = FindFromSecondEntry(snapshot.value(), name);
  return true;
}

}  // namespace hid
