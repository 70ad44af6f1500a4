// The start-up record of the desktop size and the Windows version.
#include "actions/system_info.h"

#include "core/log.h"
#include "platform/display.h"
#include "platform/sysinfo.h"

namespace actions {

namespace {

namespace sysinfo = platform::sysinfo;

constexpr const char* kVersionTag = "此电脑的系统版本为:";

bool Workstation(const OsFacts& f) { return f.productType == sysinfo::kProductWorkstation; }

// Minor 3 has no case here, since IdentifyByKernelNumbers takes 6.3 first. If it does arrive, it
// gets an empty name and no level.
OsIdentity IdentifyNt6(const OsFacts& f) {
  // The server editions of these kernels leave the level as it is.
  const bool workstation = Workstation(f);
  switch (f.minor) {
    case 2:
      return workstation ? OsIdentity{"Microsoft Windows 8", 3} : OsIdentity{"Microsoft Windows Server 2012", {}};
    case 1:
      return workstation ? OsIdentity{"Microsoft Windows 7", 1} : OsIdentity{"Microsoft Windows Server 2008 R2", {}};
    case 0:
      return workstation ? OsIdentity{"Microsoft Windows Vista", 0} : OsIdentity{"Microsoft Windows Server 2008", {}};
    default:
      return {"", {}};
  }
}

// Unlike the version 6 kernels, every result here carries level 0, servers and unknown minors
// included.
OsIdentity IdentifyNt5(const OsFacts& f) {
  switch (f.minor) {
    case 2:
      // XP x64 and Server 2003 share version 5.2, so product type and architecture must both match
      // for the XP name. Everything else with 5.2 gets a Server 2003 name, with serverR2 choosing
      // which.
      if (Workstation(f) && f.architecture == sysinfo::kArchX64) {
        return {"Microsoft Windows XP Professional x64 Edition", 0};
      }
      return {f.serverR2 ? "Microsoft Windows Server 2003 R2" : "Microsoft Windows Server 2003", 0};
    case 1: return {"Microsoft Windows XP", 0};
    case 0: return {"Microsoft Windows 2000", 0};
    default: return {"", 0};
  }
}

// Windows 95 and NT 4.0 both report 4.0 and are told apart by the platform id alone; minors 90 and
// 10 need no such check.
OsIdentity IdentifyVersion4(const OsFacts& f) {
  if (f.minor == 90) return {"Microsoft Windows Me", 0};
  if (f.minor == 10) return {"Microsoft Windows 98", 0};
  if (f.minor == 0 && f.platformId == sysinfo::kPlatformWin32Nt) return {"Microsoft Windows NT 4.0", 0};
  if (f.minor == 0 && f.platformId == sysinfo::kPlatformWin32Windows) return {"Microsoft Windows 95", 0};
  return {"", 0};
}

}  // namespace

// Returns a reference to the one stored level, so LogSystemInfo assigns through the call. The
// initial 1 lasts until an identity with a level is found.
int& OsVersionLevel() {
  static int level = 1;
  return level;
}

std::optional<OsIdentity> IdentifyByKernelNumbers(std::uint32_t major, std::uint32_t minor) {
  if (major == 6 && minor == 3) return OsIdentity{"Microsoft Windows 8.1", 4};
  if (major == 10 && minor == 0) return OsIdentity{"Microsoft Windows 10", 5};
  return std::nullopt;
}

OsIdentity IdentifyOsVersion(const OsFacts& facts) {
  switch (facts.major) {
    case 6: return IdentifyNt6(facts);
    case 5: return IdentifyNt5(facts);
    case 4: return IdentifyVersion4(facts);
    // Reached for major versions other than 4, 5 and 6, for example a 10 whose minor is not 0. The
    // missing level leaves OsVersionLevel alone.
    default: return {"未知操作系统", {}};
  }
}

void LogSystemInfo() {
  const platform::display::Size screen = platform::display::DesktopSize();
  core::WriteLog("system screen width:%d height:%d", screen.width, screen.height);

  const sysinfo::NtVersion kernel = sysinfo::KernelVersionNumbers();
  if (auto known = IdentifyByKernelNumbers(kernel.major, kernel.minor)) {
    // Dereferenced without a check, which holds because both identities from
    // IdentifyByKernelNumbers carry a level. An entry added there without one would break this
    // line.
    OsVersionLevel() = *known->level;
    core::WriteTaggedLog(kVersionTag, known->name);
    // Only the Windows 10 line ends with a line break of its own.
    core::WriteLog(known->level == 5 ? "此电脑的系统版本为: %s\n" : "此电脑的系统版本为: %s", known->name);
    return;
  }

  const auto version = sysinfo::ReadVersionEx();
  // Returning here leaves the level at its previous value. With the initial 1, ScaleQueryFor goes
  // on choosing the device query.
  if (!version) {
    core::WriteTaggedLog("错误！ 此电脑的系统版本获取失败:", "");
    core::WriteLog("%s", "错误！ 此电脑的系统版本获取失败");
    return;
  }
  OsFacts facts;
  facts.major = version->major;
  facts.minor = version->minor;
  facts.platformId = version->platformId;
  facts.productType = version->productType;
  facts.architecture = sysinfo::SystemArchitecture();
  facts.serverR2 = sysinfo::IsServerR2();
  const OsIdentity identity = IdentifyOsVersion(facts);
  // Windows 7 (6.1, workstation) sets 1 and XP sets 0, while Server 2012 (6.2, not a workstation)
  // has its name logged but keeps the level already stored.
  if (identity.level) OsVersionLevel() = *identity.level;
  core::WriteLog("此电脑的系统版本为: %s", identity.name);
}

}  // namespace actions
