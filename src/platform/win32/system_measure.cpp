// System measurements on Windows: GetSystemTimes and GlobalMemoryStatusEx.
#include "platform/system_measure.h"

#include <windows.h>

#include "platform/win32/win_error.h"

namespace platform::system_measure {
namespace {

// Reads cumulative processor times and the current memory load, turning a failed call into the
// system's error. Join builds one 64-bit count of 100 ns units from the two halves of a FILETIME.
std::uint64_t Join(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

base::Result<ProcessorTimes> ReadProcessorTimes() {
  FILETIME idle{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetSystemTimes(&idle, &kernel, &user)) return win32::LastError("GetSystemTimes");
  ProcessorTimes times;
  times.idle = Join(idle);
  times.kernel = Join(kernel);
  times.user = Join(user);
  return times;
}

base::Result<std::uint32_t> ReadMemoryLoad() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return win32::LastError("GlobalMemoryStatusEx");
  return static_cast<std::uint32_t>(status.dwMemoryLoad);
}

}  // namespace platform::system_measure
