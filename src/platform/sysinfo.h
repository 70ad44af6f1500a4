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

}  // namespace platform::sysinfo
