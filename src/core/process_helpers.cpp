// Process helpers over the platform's snapshots, version resources and system facts.
#include "core/process_helpers.h"

#include "core/log.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/version_info.h"

namespace core {

namespace {

// Answers questions about running processes, their windows, file versions and the processor
// through the platform layer. The lookups report a failed query in the same way as nothing found.
// Both architecture tests share this one rule and differ only in how they obtain the architecture
// value.
bool Is64Bit(std::uint16_t arch) {
  return arch == platform::sysinfo::kArchX64 || arch == platform::sysinfo::kArchIa64;
}

}  // namespace

bool FindProcessByName(const std::string& name, std::uint32_t& pid) {
  auto snapshot = platform::process::Snapshot();
  if (!snapshot) return false;
  for (const auto& entry : snapshot.value()) {
    if (entry.exeName == name) {
      // Written only on a match, so the caller's value is left as it was when the result is false.
      pid = entry.pid;
      return true;
    }
  }
  return false;
}

platform::desktop_windows::WindowId FindProcessWindow(std::uint32_t pid) {
  auto windows = platform::desktop_windows::TopLevelWindows();
  if (!windows) return 0;
  for (const auto& w : windows.value()) {
    if (w.pid == pid && w.owner == 0 && w.visible) return w.id;
  }
  return 0;
}

bool GetFileVersionString(const std::string& key, const std::string& file, std::string& value) {
  if (key.empty() || file.empty()) return false;
  auto found = platform::version_info::QueryString(file, key);
  if (!found) return false;
  // The query has two layers: a failed outer result has already returned false, while a missing
  // inner value becomes an empty string and still counts as success.
  value = found.value().value_or(std::string());
  return true;
}

bool IsNative64Bit() { return Is64Bit(platform::sysinfo::NativeArchitecture()); }

bool Is64BitOS() {
  auto arch = platform::sysinfo::NativeArchitectureByLookup();
  bool is64 = arch.has_value() && Is64Bit(*arch);
  WriteTaggedLog("Is64BitOS", is64 ? "OPS系统为64位！" : "OPS系统为32位！");
  return is64;
}

}  // namespace core
