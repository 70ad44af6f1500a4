// System facts that do not change while the service runs.
// On Linux they are the simulated PC's settings. Called from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::sysinfo {

// The values of SYSTEM_INFO::wProcessorArchitecture.
enum : std::uint16_t {
  kArchX86 = 0,
  kArchArm = 5,
  kArchIa64 = 6,
  kArchX64 = 9,
  kArchArm64 = 12,
};

// GetNativeSystemInfo's processor architecture.
std::uint16_t NativeArchitecture();

// The same, with GetNativeSystemInfo looked up in "kernel32" at run time;
// empty when the system has no such function (a 32-bit system before XP).
std::optional<std::uint16_t> NativeArchitectureByLookup();

// The kernel's own version numbers, as RtlGetNtVersionNumbers of "ntdll.dll"
// gives them (looked up by name at each call): 10.0 on Windows 10 and 11,
// 6.3 on 8.1, 6.1 on 7. build has the flag nibble removed (7601, 19045).
struct NtVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

NtVersion NtVersionNumbers();

}  // namespace platform::sysinfo
