// System facts on Windows: the processor architecture and the version numbers.
#include "platform/sysinfo.h"

#include <windows.h>

#include "platform/win32/proc_lookup.h"

namespace platform::sysinfo {

std::uint16_t NativeArchitecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::optional<std::uint16_t> NativeArchitectureByLookup() {
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  const auto getInfo =
      win32::LookupProc<GetNativeSystemInfoFn>(GetModuleHandleA("kernel32"), "GetNativeSystemInfo");
  if (getInfo == nullptr) return std::nullopt;
  SYSTEM_INFO info{};
  getInfo(&info);
  return info.wProcessorArchitecture;
}

}  // namespace platform::sysinfo

namespace platform::sysinfo {

std::uint16_t SystemArchitecture() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.wProcessorArchitecture;
}

NtVersion KernelVersionNumbers() {
  NtVersion v;
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  const auto getNumbers =
      win32::LookupProc<RtlGetNtVersionNumbersFn>(GetModuleHandleA("ntdll.dll"), "RtlGetNtVersionNumbers");
  if (getNumbers == nullptr) return v;
  DWORD major = 0, minor = 0, build = 0;
  getNumbers(&major, &minor, &build);
  v.major = major;
  v.minor = minor;
  v.build = build & 0x0FFFFFFF;  // the top nibble is 0xF on free builds
  return v;
}

std::optional<VersionEx> ReadVersionEx() {
  OSVERSIONINFOEXA info{};
  static_assert(sizeof info == 156, "the extended version record");
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) return std::nullopt;
  VersionEx v;
  v.major = info.dwMajorVersion;
  v.minor = info.dwMinorVersion;
  v.build = info.dwBuildNumber;
  v.platformId = info.dwPlatformId;
  v.productType = info.wProductType;
  return v;
}

bool IsServerR2() { return GetSystemMetrics(SM_SERVERR2) != 0; }

}  // namespace platform::sysinfo
