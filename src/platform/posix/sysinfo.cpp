// The simulated PC's processor architecture, from its settings.
#include "platform/sysinfo.h"

#include "platform/posix/pc_root.h"

namespace platform::sysinfo {

std::uint16_t NativeArchitecture() {
  std::string arch = posix::Setting("architecture", "x64");
  if (arch == "x86") return kArchX86;
  if (arch == "ia64") return kArchIa64;
  if (arch == "arm") return kArchArm;
  if (arch == "arm64") return kArchArm64;
  return kArchX64;
}

std::optional<std::uint16_t> NativeArchitectureByLookup() {
  if (posix::Setting("native_system_info", "present") == "absent") return std::nullopt;
  return NativeArchitecture();
}

}  // namespace platform::sysinfo
