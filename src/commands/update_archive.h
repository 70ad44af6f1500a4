// The one place the ZIP library is called: unpacking the update package.
// Called from the serial reader thread running an update.
#pragma once

#include <cstddef>
#include <string>

namespace commands {

struct ExtractCounts {
  std::size_t files = 0;    // files written
  std::size_t skipped = 0;  // entries refused for their names, or unreadable
  // The unpacking stopped because the archive holds too many entries or
  // unpacks to too many bytes (MaxUnpackedBytes, kMaxPackageEntries).
  bool overLimit = false;

  // Every entry unpacked whole (also true when the archive could not be
  // opened, which unpacks nothing and reports nothing).
  bool Whole() const { return skipped == 0 && !overLimit; }
};

// Unpacks every entry, in index order, under `folder` (see ExtractArchive).
// An entry whose name does not fit 1,023 bytes is skipped as one leading
// outside. Past the limits on entries and bytes, the unpacking stops with
// one log line; what was written stays for the caller to remove.
ExtractCounts ExtractZip(const std::string& archive, const std::string& folder);

}  // namespace commands
