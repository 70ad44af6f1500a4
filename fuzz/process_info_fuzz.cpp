// Arbitrary contents of ProcessInfo.txt, the monitored applications' totals
// kept across restarts, as the start-up finds them. The load must keep every
// well-formed entry, and what the service saves back must load as the same
// list, or the totals would be lost at the next start.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "platform/files.h"
#include "reports/software_monitor.h"

namespace {

constexpr const char* kDataFolder = "C:\\Users\\Admin\\AppData\\Roaming\\Morva\\VarnelService\\Data";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ScratchMachine();
  fuzzing::ResetFolder(kDataFolder);
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(platform::files::NativePath(std::string(kDataFolder) + "\\ProcessInfo.txt"),
                      std::ios::binary | std::ios::trunc);
    out << text;
  }
  reports::SoftwareMonitor monitor([] { return std::int64_t{1767225600}; });
  monitor.LoadMonitorProcessInfoList();
  const std::vector<reports::MonitorProcessInfo> loaded = monitor.MonitorProcessInfoList();

  // Everything the parser accepts is restored; the file is read as a text,
  // which ends at a zero byte.
  const reports::MonitorFileContents parsed = reports::ParseMonitorFile(text.substr(0, text.find('\0')));
  if (parsed.restore && parsed.entries.size() != loaded.size()) std::abort();

  // The saved report loads back as the same names and totals.
  if (!loaded.empty()) {
    const std::string saved = reports::MonitorReportText(loaded);
    const reports::MonitorFileContents again = reports::ParseMonitorFile(saved);
    if (again.entries.size() != loaded.size()) std::abort();
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      // The JSON writer replaces bytes that are no UTF-8 (a name only a
      // damaged file or a faulty peer gives); every other name comes back.
      bool ascii = true;
      for (unsigned char c : loaded[i].name) ascii = ascii && c < 0x80;
      if (ascii && again.entries[i].name != loaded[i].name) std::abort();
      if (again.entries[i].total != loaded[i].total) std::abort();
    }
  }
  return 0;
}
