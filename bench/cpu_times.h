// Processor times the load drivers of both builds read: their own, through the platform (on
// Windows std::clock() is wall time), and another process's, under Wine the wineserver's, which
// bench/run-wine-driver.sh names by VARNEL_SERVER_SCHEDSTAT (a Linux /proc/PID/schedstat seen
// through Wine's Z: drive, its first number in nanoseconds).
#pragma once

#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace bench {

// This process's processor time in ms, or -1.
inline double OwnCpuMs() {
  auto reading = platform::process::ReadCpuTimes(platform::process::CurrentPid());
  return reading ? static_cast<double>(reading.value().processTime) / 1e4 : -1;
}

// The other process's processor time in ms, or -1 when none is named.
inline double ServerCpuMs() {
  static const char* path = std::getenv("VARNEL_SERVER_SCHEDSTAT");
  if (path == nullptr || *path == '\0') return -1;
  std::ifstream in(path);
  double ns = -1;
  if (!(in >> ns)) return -1;
  return ns / 1e6;
}

}  // namespace bench
