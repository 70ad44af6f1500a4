// Version resources of executable files. On Linux only the service's own
// executable has one, holding the compiled-in version. Called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform::version_info {

// Looks up `key` (e.g. "FileVersion") in the string table of the first
// language and code page of the file's "\VarFileInfo\Translation". Fails when
// the file has no version resource or it cannot be read; an empty optional
// means the query was made but the value is not there.
base::Result<std::optional<std::string>> QueryString(const std::string& file, const std::string& key);

// What tells one version of a file's version resource from another without
// reading it: the file's size and last-write time (GetFileAttributesExA; the
// write time in 100 ns units). On Linux, where a resource lives in the
// simulated PC's versions/ folder, that file's size and time are in it too.
struct Stamp {
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;
  std::uint64_t resourceSize = 0;       // Linux only
  std::uint64_t resourceWriteTime = 0;  // Linux only
  bool operator==(const Stamp& o) const {
    return size == o.size && lastWriteTime == o.lastWriteTime && resourceSize == o.resourceSize &&
           resourceWriteTime == o.resourceWriteTime;
  }
};

// Fails when the file does not exist or its attributes cannot be read.
base::Result<Stamp> ReadStamp(const std::string& file);

}  // namespace platform::version_info
