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

enum class Written { Whole, Failed, OverLimit };

// Writes the current entry to `target`, counting its bytes in `total`, which
// must stay within `limit`.
Written WriteEntry(unzFile zip, const std::string& target, std::vector<char>& chunk, std::uint64_t& total,
                   std::uint64_t limit) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return Written::Failed;
  std::unique_ptr<void, EntryCloser> entry(zip);
  auto file = platform::files::Open(target, "wb");
  if (!file) return Written::Failed;
  for (;;) {
    const int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n < 0) return Written::Failed;
    if (n == 0) break;
    // The sizes an archive states are not trusted: the bytes are counted.
    total += static_cast<std::uint64_t>(n);
    if (total > limit) return Written::OverLimit;
    if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(n), file.value().get()) !=
        static_cast<std::size_t>(n)) {
      return Written::Failed;
    }
  }
  // Closing the entry checks its CRC.
  entry.release();
  return unzCloseCurrentFile(zip) == UNZ_OK ? Written::Whole : Written::Failed;
}

// The entry's name with its real length (minizip leaves a name that fills
// the buffer without a terminating zero).
bool CurrentEntry(unzFile zip, unz_file_info64& info, std::string& name) {
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  name.assign(info.size_filename, '\0');
  return name.empty() || unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr,
                                                 0, nullptr, 0) == UNZ_OK;
}

void LogTooLarge(std::uint64_t limit) {
  core::WriteLog("ExtractArchive stops: the package unpacks to more than %llu bytes",
                 static_cast<unsigned long long>(limit));
}

}  // namespace

ExtractCounts ExtractZip(const std::string& archive, const std::string& folder) {
  ExtractCounts counts;
  std::unique_ptr<void, UnzipCloser> zip(unzOpen64(platform::files::NativePath(archive).c_str()));
  if (!zip) return counts;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return counts;
  if (global.number_entry > kMaxPackageEntries) {
    core::WriteLog("ExtractArchive stops: the package holds more than %llu entries",
                   static_cast<unsigned long long>(kMaxPackageEntries));
    counts.overLimit = true;
    return counts;
  }
  auto archiveBytes = platform::file_tree::FileSize(archive);
  const std::uint64_t limit = MaxUnpackedBytes(archiveBytes ? archiveBytes.value() : 0);
  std::uint64_t total = 0;
  std::vector<char> chunk(kReadChunk);
  std::string name;
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    unz_file_info64 info{};
    // An entry that cannot even be reached is not unpacked either.
    if ((i > 0 && unzGoToNextFile(zip.get()) != UNZ_OK) || !CurrentEntry(zip.get(), info, name)) {
      core::WriteLog("ExtractArchive cannot read the entry at index %llu", static_cast<unsigned long long>(i));
      ++counts.skipped;
      break;
    }
    if (name.size() >= kNameCapacity || name.find('\0') != std::string::npos) {
      core::WriteLog("ExtractArchive skips the entry [%s]: its name is too long", name.c_str());
      ++counts.skipped;
      continue;
    }
    const auto relative = EntryPathInFolder(name);
    if (!relative) {
      core::WriteLog("ExtractArchive skips the entry [%s]: its name leads outside the folder", name.c_str());
      ++counts.skipped;
      continue;
    }
    const std::string target = folder + "\\" + relative.value();
    if (target.back() == '\\') {
      if (!core::CreateDirectoryPath(target)) ++counts.skipped;
      continue;
    }
    // Refused before a byte is written when the archive says so itself.
    if (info.uncompressed_size > limit - total) {
      LogTooLarge(limit);
      counts.overLimit = true;
      break;
    }
    const std::size_t slash = target.rfind('\\');
    if (!core::CreateDirectoryPath(target.substr(0, slash + 1))) {
      ++counts.skipped;
      continue;
    }
    // An existing read-only file is overwritten like any other.
    if (platform::files::Exists(target)) platform::file_tree::SetNormal(target);
    const Written written = WriteEntry(zip.get(), target, chunk, total, limit);
    if (written == Written::OverLimit) {
      LogTooLarge(limit);
      counts.overLimit = true;
      break;
    }
    if (written == Written::Failed) {
      core::WriteLog("ExtractArchive cannot unpack the entry [%s]", name.c_str());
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
