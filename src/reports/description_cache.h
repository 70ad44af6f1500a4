// The "FileDescription" of executables, kept across process reports: reading a version resource is
// most of a report's time (under Wine a wineserver round trip each), and the same executables run
// from one report to the next. An entry is used again only while the file's size and last-write
// time are those it was read with. Used by the process report on ReportThread; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/version_info.h"

namespace reports {

// Paths kept at most; the one used longest ago goes first.
inline constexpr std::size_t kDescriptionCacheSize = 2000;

class DescriptionCache {
 public:
  explicit DescriptionCache(std::size_t capacity = kDescriptionCacheSize);

  // What GetFileVersionString("FileDescription", path, value) leaves in an
  // empty value: the description, or empty when there is none. Read from the
  // file when path is not kept, its stamp changed, or its stamp cannot be had
  // (then nothing is kept).
  std::string Get(const std::string& path);

  // Forgets every entry (the load drivers' baseline: every description read again).
  void Clear();

  std::size_t size() const;
  // Version resources read so far (for the load drivers and tests).
  std::uint64_t reads() const;

 private:
  struct Entry {
    platform::version_info::Stamp stamp;
    std::string description;
    std::list<std::string>::iterator recent;  // its place in recent_
  };

  static std::string Read(const std::string& path);

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::list<std::string> recent_;  // paths, most recently used first
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t reads_ = 0;
};

// The process report's cache, for the life of the process.
DescriptionCache& ProcessDescriptions();

}  // namespace reports
