// System facts on Windows: the processor architecture and the version numbers.
#include "platform/sysinfo.h"

#include <windows.h>

namespace platform::sysinfo {

std::uint16_t NativeArchitecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::optional<std::uint16_t> NativeArchitectureByLookup() {
  HMODULE kernel = GetModuleHandleA("kernel32");
  if (kernel == nullptr) return std::nullopt;
  FARPROC proc = GetProcAddress(kernel, "GetNativeSystemInfo");
  if (proc == nullptr) return std::nullopt;
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  // Through void(*)(), the one function pointer type GCC lets any other be cast
  // to without -Wcast-function-type.
  const auto getInfo =
      reinterpret_cast<GetNativeSystemInfoFn>(reinterpret_cast<void (*)()>(proc));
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
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetNtVersionNumbers") : nullptr;
  if (proc == nullptr) return v;
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  const auto getNumbers = reinterpret_cast<RtlGetNtVersionNumbersFn>(reinterpret_cast<void (*)()>(proc));
  DWORD major = 0, minor = 0, build = 0;
  getNumbers(&major, &minor, &build);
  v.major = major;
  v.minor = minor;
  v.build = build & 0x0FFFFFFF;  // the top nibble is 0xF on free builds
  return v;
}

std::optional<VersionEx> ReadVersionEx() {
  OSVERSIONINFOEXA info{};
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
