// Unpacking the update package with minizip's unzip interface.
#include "commands/update_archive.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "commands/update_rules.h"
#include "core/log.h"
#include "platform/file_tree.h"
#include "platform/files.h"

namespace commands {

namespace {

constexpr std::size_t kNameCapacity = 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr unsigned kHostUnix = 3;
constexpr std::uint32_t kStoredDosBits = 0x27;  // read-only, hidden, system, archive

struct UnzipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};

struct EntryCloser {
  void operator()(void* zip) const { unzCloseCurrentFile(zip); }
};

platform::file_tree::StoredTime StoredTimeOf(const unz_file_info64& info) {
  platform::file_tree::StoredTime t;
  t.year = static_cast<int>(info.tmu_date.tm_year);
  t.month = static_cast<int>(info.tmu_date.tm_mon) + 1;
  t.day = static_cast<int>(info.tmu_date.tm_mday);
  t.hour = static_cast<int>(info.tmu_date.tm_hour);
  t.minute = static_cast<int>(info.tmu_date.tm_min);
  t.second = static_cast<int>(info.tmu_date.tm_sec);
  return t;
}

// Writes the current entry to `target`; false when it cannot be read whole.
bool WriteEntry(unzFile zip, const std::string& target, std::vector<char>& chunk) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::unique_ptr<void, EntryCloser> entry(zip);
  auto file = platform::files::Open(target, "wb");
  if (!file) return false;
  for (;;) {
    const int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n < 0) return false;
    if (n == 0) break;
    if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(n), file.value().get()) !=
        static_cast<std::size_t>(n)) {
      return false;
    }
  }
  // Closing the entry checks its CRC.
  entry.release();
  return unzCloseCurrentFile(zip) == UNZ_OK;
}

}  // namespace

ExtractCounts ExtractZip(const std::string& archive, const std::string& folder) {
  ExtractCounts counts;
  std::unique_ptr<void, UnzipCloser> zip(unzOpen64(platform::files::NativePath(archive).c_str()));
  if (!zip) return counts;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return counts;
  std::vector<char> chunk(kReadChunk);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    if (i > 0 && unzGoToNextFile(zip.get()) != UNZ_OK) break;
    unz_file_info64 info{};
    char name[kNameCapacity] = "";
    if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    const auto relative =
        info.size_filename < sizeof name ? EntryPathInFolder(name) : std::optional<std::string>();
    if (!relative) {
      core::WriteLog("ExtractArchive skips the entry [%s]: its name leads outside the folder", name);
      ++counts.skipped;
      continue;
    }
    const std::string target = folder + "\\" + relative.value();
    if (target.back() == '\\') {
      core::CreateDirectoryPath(target);
      continue;
    }
    const std::size_t slash = target.rfind('\\');
    if (!core::CreateDirectoryPath(target.substr(0, slash + 1))) {
      ++counts.skipped;
      continue;
    }
    // An existing read-only file is overwritten like any other.
    if (platform::files::Exists(target)) platform::file_tree::SetNormal(target);
    if (!WriteEntry(zip.get(), target, chunk)) {
      core::WriteLog("ExtractArchive cannot unpack the entry [%s]", name);
      ++counts.skipped;
      continue;
    }
    const unsigned host = static_cast<unsigned>(info.version >> 8);
    const auto unixMode = host == kHostUnix ? static_cast<std::uint32_t>(info.external_fa >> 16) : 0u;
    platform::file_tree::ApplyStored(target, StoredTimeOf(info),
                                     static_cast<std::uint32_t>(info.external_fa) & kStoredDosBits, unixMode);
    ++counts.files;
  }
  return counts;
}

}  // namespace commands
