// The simulated PC's processor architecture, from its settings.
#include "platform/sysinfo.h"

#include <cstdio>

#include "platform/posix/pc_root.h"

namespace platform::sysinfo {

// Answers architecture and version queries from the settings, which are looked up on each call,
// and takes an unknown architecture name as x64.
std::uint16_t NativeArchitecture() {
  std::string arch = posix::Setting("architecture", "x64");
  if (arch == "x86") return kArchX86;
  if (arch == "ia64") return kArchIa64;
  if (arch == "arm") return kArchArm;
  if (arch == "arm64") return kArchArm64;
  return kArchX64;
}

// An empty result stands for a system that lacks the lookup; callers must tell it apart from an
// architecture value.
std::optional<std::uint16_t> NativeArchitectureByLookup() {
  if (posix::Setting("native_system_info", "present") == "absent") return std::nullopt;
  return NativeArchitecture();
}

NtVersion NtVersionNumbers() {
  // "major.minor.build"; a missing or malformed part counts as 0.
  const std::string text = posix::Setting("nt_version", "10.0.19045");
  NtVersion version;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
  // sscanf stops at the first part it can't read: "6.1.x" gives 6.1.0. If even the first part
  // fails, version keeps its default values.
  if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &build) >= 1) {
    version.major = major;
    version.minor = minor;
    version.build = build;
  }
  return version;
}

}  // namespace platform::sysinfo
