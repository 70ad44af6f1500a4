// The files of the automatic update.
#include "commands/update_files.h"

#include <cstdio>
#include <vector>

#include "commands/update_archive.h"
#include "commands/update_rules.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/process.h"
#include "platform/text.h"

namespace commands {

namespace {

constexpr const char* kUpdatePathFile = "UpdatePath";
constexpr std::size_t kPathCapacity = 260;
// Neither file is expected to hold more than a path or a word.
constexpr std::size_t kSmallFileLimit = 64 * 1024;

// "%s\Morva\VarnelService\Data\" under the roaming application-data folder.
bool DataFolder(std::string& folder) {
  auto roaming = platform::files::KnownFolderPath(platform::files::KnownFolder::RoamingAppData);
  if (!roaming) return false;
  folder = platform::text::WideToAnsi(roaming.value()) + "\\Morva\\VarnelService\\Data\\";
  return true;
}

bool IsDirectory(const std::string& path) {
  auto attributes = platform::files::GetAttributes(path);
  return attributes && attributes.value().directory;
}

// The file's bytes up to its end or its first zero byte.
bool ReadSmallText(const std::string& path, std::string& text) {
  auto file = platform::files::Open(path, "rb");
  if (!file) return false;
  text.clear();
  char chunk[4096];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.value().get());
    text.append(chunk, n);
    if (n < sizeof chunk || text.size() >= kSmallFileLimit) break;
  }
  text = text.substr(0, text.find('\0'));
  return true;
}

}  // namespace

std::string GetModulePath() {
  auto path = platform::process::OwnExecutablePath();
  return path ? path.value() : std::string();
}

std::string GetModuleFolder() {
  const std::string path = GetModulePath();
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string MakeUpdateTempFolder() {
  auto temp = platform::files::KnownFolderPath(platform::files::KnownFolder::Temp);
  if (!temp) return std::string();
  auto guid = platform::guid::New();
  if (!guid) return std::string();
  const std::string folder = platform::text::WideToAnsi(temp.value()) + "UpdateFiles" + GuidDigits(guid.value());
  if (folder.size() >= kPathCapacity || !platform::files::MakeDirectory(folder)) return std::string();
  return folder;
}

void RemoveUpdateTempFolder(const std::string& tempFolder, const std::string& downloadPath) {
  if (!downloadPath.empty() && platform::files::Exists(downloadPath)) {
    platform::file_tree::SetNormal(downloadPath);
    platform::files::RemoveFile(downloadPath);
  }
  if (!tempFolder.empty()) DeleteFolderTree(tempFolder);
}

bool ExtractArchive(const std::string& archive, const std::string& folder) {
  return ExtractZip(archive, folder).Whole();
}

bool CodeFilesIn(const std::string& folder, std::vector<std::string>& found) {
  found.clear();
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    auto listing = platform::file_tree::List(relative.empty() ? folder : folder + "\\" + relative);
    if (!listing || listing.value().endCode != 0) return false;
    for (const auto& entry : listing.value().entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = relative.empty() ? entry.name : relative + "\\" + entry.name;
      if (entry.directory && !entry.link) {
        pending.push_back(path);
      } else if (IsCodeFileName(entry.name)) {
        found.push_back(path);
      }
    }
  }
  return true;
}

bool CheckUpdatePackage(const std::string& folder) {
  std::string text;
  if (!ReadSmallText(folder + "\\ApplyVersion.txt", text)) return false;
  core::WriteLog("ApplyVersion is %s", text.c_str());
  return AcceptsApplyVersion(text, core::IsNative64Bit());
}

void RememberUpdateFolder(const std::string& folder) {
  std::string data;
  if (!DataFolder(data)) return;
  if (!IsDirectory(data) && !core::CreateDirectoryPath(data)) return;
  auto file = platform::files::Open(data + kUpdatePathFile, "wb");
  if (!file) return;
  std::fwrite(folder.data(), 1, folder.size(), file.value().get());
}

std::int64_t DeleteFolderTree(const std::string& folder) {
  // A link (a junction on Windows) goes, and what it leads to stays: the walk
  // never leaves the tree it was given.
  if (platform::file_tree::IsLink(folder)) {
    auto removed = platform::file_tree::RemoveLink(folder);
    return removed ? 0 : removed.error().code;
  }
  auto listing = platform::file_tree::List(folder);
  if (!listing) return 0;
  for (const auto& entry : listing.value().entries) {
    if (!entry.name.empty() && entry.name[0] == '.') continue;
    const std::string path = folder + "\\" + entry.name;
    if (entry.link) {
      if (auto removed = platform::file_tree::RemoveLink(path); !removed) return removed.error().code;
      continue;
    }
    if (entry.directory) {
      if (const std::int64_t code = DeleteFolderTree(path); code != 0) return code;
      continue;
    }
    if (auto normal = platform::file_tree::SetNormal(path); !normal) return normal.error().code;
    if (auto removed = platform::files::RemoveFile(path); !removed) return removed.error().code;
  }
  if (listing.value().endCode != 0) return listing.value().endCode;
  if (auto normal = platform::file_tree::SetNormal(folder); !normal) return normal.error().code;
  if (auto removed = platform::file_tree::RemoveFolder(folder); !removed) return removed.error().code;
  return 0;
}

void CleanUpLastUpdate() {
  std::string data;
  if (!DataFolder(data)) return;
  const std::string record = data + kUpdatePathFile;
  if (record.size() > kPathCapacity) return;
  std::string folder;
  if (!platform::files::Exists(record) || !ReadSmallText(record, folder)) return;
  // The record sits in the user's own folder, where any of the user's
  // programs may write; the service deletes only a package folder of its own.
  if (!IsOwnPackageFolder(folder, GetModuleFolder())) {
    core::WriteLog("CleanUpLastUpdate leaves [%s]: not a package folder beside the program", folder.c_str());
    return;
  }
  if (IsDirectory(folder) || platform::file_tree::IsLink(folder)) DeleteFolderTree(folder);
}

}  // namespace commands
