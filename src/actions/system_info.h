// What the service learns about the PC at start: the desktop size and the
// Windows version, logged once, and OsVersionLevel, the generation of Windows
// that the resolution switch picks its scale-factor query by.
#pragma once

#include <cstdint>
#include <optional>

namespace actions {

// 0 older than Windows 7, 1 Windows 7 (the initial value), 3 Windows 8, 4
// Windows 8.1, 5 Windows 10 and later; there is no 2. Written only by
// LogSystemInfo at start-up, before the main loop runs; read on the main thread.
int& OsVersionLevel();

// The name logged for a version and the level it sets; no level leaves
// OsVersionLevel as it is.
struct OsIdentity {
  const char* name;
  std::optional<int> level;
};

// By the kernel's own version numbers: NT 6.3 (Windows 8.1, Server 2012 R2)
// and NT 10.0 (Windows 10 and 11, Server 2016 and later); none for others.
std::optional<OsIdentity> IdentifyByKernelNumbers(std::uint32_t major, std::uint32_t minor);

// What the extended version information and the system information tell.
struct OsFacts {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t platformId = 2;   // VER_PLATFORM_WIN32_NT
  std::uint8_t productType = 1;   // VER_NT_WORKSTATION
  std::uint16_t architecture = 0; // GetSystemInfo's; 9 is AMD64
  bool serverR2 = false;          // SM_SERVERR2
};

// The name and level of every other version: Windows 8, 7 and Vista and the
// server editions of the same kernels, and the versions before.
OsIdentity IdentifyOsVersion(const OsFacts& facts);

// Logs the desktop size and the name of the Windows version, and sets
// OsVersionLevel. Called once, at start-up.
void LogSystemInfo();

}  // namespace actions
