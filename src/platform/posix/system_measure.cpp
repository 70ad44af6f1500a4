// The host's own processor times and memory load, from /proc.
#include "platform/system_measure.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/pc_root.h"

namespace platform::system_measure {

base::Result<ProcessorTimes> ReadProcessorTimes() {
  std::ifstream in("/proc/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return posix::ErrnoError("GetSystemTimes", errno != 0 ? errno : EIO);
  std::istringstream fields(line);
  std::string label;
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  fields >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
  if (label != "cpu" || fields.fail()) {
    return base::MakeError(base::ErrorKind::NotSupported, "GetSystemTimes", "/proc/stat has no cpu line");
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return posix::ErrnoError("GetSystemTimes", EINVAL);
  const auto toHundredNs = [hz](std::uint64_t ticks) {
    return ticks / static_cast<std::uint64_t>(hz) * 10000000u +
           ticks % static_cast<std::uint64_t>(hz) * 10000000u / static_cast<std::uint64_t>(hz);
  };
  // Waiting for I/O is idle time, as Windows counts it. Windows' kernel time
  // includes the idle time; "steal" (time the hypervisor took) is neither.
  ProcessorTimes t;
  t.idle = toHundredNs(idle + iowait);
  t.kernel = toHundredNs(system + irq + softirq + idle + iowait);
  t.user = toHundredNs(user + nice);
  return t;
}

base::Result<std::uint32_t> ReadMemoryLoad() {
  std::ifstream in("/proc/meminfo");
  if (!in) return posix::ErrnoError("GlobalMemoryStatusEx", errno != 0 ? errno : EIO);
  std::uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
  bool haveAvailable = false;
  std::string key;
  std::uint64_t kib = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") total = kib;
    if (key == "MemAvailable:") {
      available = kib;
      haveAvailable = true;
    }
    if (key == "MemFree:") free = kib;
    if (key == "Buffers:") buffers = kib;
    if (key == "Cached:") cached = kib;
  }
  if (!haveAvailable) available = free + buffers + cached;  // kernels before 3.14
  if (total == 0) {
    return base::MakeError(base::ErrorKind::NotSupported, "GlobalMemoryStatusEx", "/proc/meminfo has no MemTotal");
  }
  if (available > total) available = total;
  return static_cast<std::uint32_t>((total - available) * 100 / total);
}

}  // namespace platform::system_measure
