// Measurements of the whole system: processor times and memory load. On Linux
// the host's own figures from /proc. Called from any thread (the report thread).
#pragma once

#include <cstdint>

#include "base/result.h"

namespace platform::system_measure {

// GetSystemTimes: times of all processors together since the system started,
// in 100 ns units. The kernel time includes the idle time, as on Windows.
struct ProcessorTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

base::Result<ProcessorTimes> ReadProcessorTimes();

// GlobalMemoryStatusEx's dwMemoryLoad: percent of physical memory in use, 0..100.
base::Result<std::uint32_t> ReadMemoryLoad();

}  // namespace platform::system_measure
