#include "service/crash_dumps.h"

#include <algorithm>

#include "core/log.h"
#include "platform/crash.h"
#include "platform/file_tree.h"
#include "platform/files.h"

namespace service {
namespace {

constexpr const char* kDumpPrefix = "crash-";
constexpr const char* kDumpSuffix = ".dmp";

bool IsDumpName(const std::string& name) {
  const std::string prefix = kDumpPrefix, suffix = kDumpSuffix;
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Stem(const std::string& name) { return name.substr(0, name.size() - std::string(kDumpSuffix).size()); }

void OnCrash(const std::string& dumpPath) {
  if (dumpPath.empty()) {
    core::WriteLog("%s", "Unhandled exception: no crash dump could be written");
    return;
  }
  core::WriteLog("Unhandled exception: crash dump written to %s", dumpPath.c_str());
  PruneCrashDumps(LogFolder());
}

}  // namespace

std::vector<std::string> CrashDumpsToRemove(const std::vector<std::string>& names, std::size_t keep) {
  std::vector<std::string> dumps;
  for (const auto& name : names)
    if (IsDumpName(name)) dumps.push_back(name);
  // Without ".dmp" a name is a prefix of its "-N" sibling, which then sorts after it.
  std::sort(dumps.begin(), dumps.end(), [](const std::string& a, const std::string& b) { return Stem(a) < Stem(b); });
  if (dumps.size() <= keep) return {};
  dumps.resize(dumps.size() - keep);
  return dumps;
}

void PruneCrashDumps(const std::string& folder) {
  auto listing = platform::file_tree::List(folder.empty() ? std::string(".") : folder.substr(0, folder.size() - 1));
  if (!listing) return;
  std::vector<std::string> names;
  for (const auto& entry : listing.value().entries)
    if (!entry.directory) names.push_back(entry.name);
  for (const auto& name : CrashDumpsToRemove(names, kCrashDumpsKept)) platform::files::RemoveFile(folder + name);
}

std::string LogFolder() {
  const std::string file = core::DefaultLogger().FileName();
  const auto slash = file.rfind('\\');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

void SetProcessErrorMode() { platform::crash::SetQuietErrorMode(); }

void InstallCrashHandling() { platform::crash::InstallCrashDumps(LogFolder(), OnCrash); }

}  // namespace service
