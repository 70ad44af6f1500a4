// System facts that do not change while the service runs: architecture and
// Windows version. On Linux they are the simulated PC's settings. Called from any thread.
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

// GetSystemInfo's processor architecture: the one the process sees.
std::uint16_t SystemArchitecture();

// The kernel's own version numbers (RtlGetNtVersionNumbers of "ntdll.dll",
// looked up by name), which no compatibility manifest changes; the build
// number without the flag nibble Windows keeps in its top bits.
struct NtVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};
NtVersion KernelVersionNumbers();

// The values of OSVERSIONINFOEX::dwPlatformId and wProductType.
enum : std::uint32_t { kPlatformWin32Windows = 1, kPlatformWin32Nt = 2 };
enum : std::uint8_t { kProductWorkstation = 1, kProductDomainController = 2, kProductServer = 3 };

// What GetVersionExA tells with the extended structure (156 bytes).
struct VersionEx {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platformId = kPlatformWin32Nt;
  std::uint8_t productType = kProductWorkstation;
};
// None when the query fails.
std::optional<VersionEx> ReadVersionEx();

// GetSystemMetrics(SM_SERVERR2) is not zero: Windows Server 2003 R2.
bool IsServerR2();

}  // namespace platform::sysinfo
