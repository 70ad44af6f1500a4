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

}  // namespace platform::sysinfo
