// System facts on Windows: the native processor architecture.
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

NtVersion NtVersionNumbers() {
  NtVersion version;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetNtVersionNumbers") : nullptr;
  if (proc == nullptr) return version;
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  const auto get = reinterpret_cast<RtlGetNtVersionNumbersFn>(reinterpret_cast<void (*)()>(proc));
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  get(&major, &minor, &build);
  version.major = major;
  version.minor = minor;
  version.build = build & 0xFFFF;  // the high nibble flags a free or checked build
  return version;
}

}  // namespace platform::sysinfo
