// The simulated PC's processor architecture and Windows version, from its settings.
#include "platform/sysinfo.h"

#include <string>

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

namespace platform::sysinfo {

namespace {

std::uint32_t Number(const std::string& text, std::size_t& pos) {
  std::uint32_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
    ++pos;
  }
  if (pos < text.size() && text[pos] == '.') ++pos;
  return value;
}

// "major.minor.build" of the simulated Windows; Windows 10 (22H2) unless set.
NtVersion SimulatedVersion() {
  const std::string text = posix::Setting("windows.version", "10.0.19045");
  std::size_t pos = 0;
  NtVersion v;
  v.major = Number(text, pos);
  v.minor = Number(text, pos);
  v.build = Number(text, pos);
  return v;
}

}  // namespace

std::uint16_t SystemArchitecture() { return NativeArchitecture(); }

NtVersion KernelVersionNumbers() { return SimulatedVersion(); }

std::optional<VersionEx> ReadVersionEx() {
  if (posix::Setting("windows.version_query", "works") == "fails") return std::nullopt;
  const NtVersion numbers = SimulatedVersion();
  VersionEx v;
  v.major = numbers.major;
  v.minor = numbers.minor;
  v.build = numbers.build;
  v.platformId = posix::Setting("windows.platform", "nt") == "9x" ? kPlatformWin32Windows : kPlatformWin32Nt;
  const std::string product = posix::Setting("windows.product_type", "workstation");
  v.productType = product == "server"              ? kProductServer
                  : product == "domain_controller" ? kProductDomainController
                                                   : kProductWorkstation;
  return v;
}

bool IsServerR2() { return posix::Setting("windows.server_r2", "no") == "yes"; }

}  // namespace platform::sysinfo
