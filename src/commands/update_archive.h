// The one place the ZIP library is called: unpacking the update package.
// Called from the serial reader thread running an update.
#pragma once

#include <cstddef>
#include <string>

namespace commands {

struct ExtractCounts {
  std::size_t files = 0;    // files written
  std::size_t skipped = 0;  // entries refused for their names, or unreadable
};

// Unpacks every entry, in index order, under `folder` (see ExtractArchive).
ExtractCounts ExtractZip(const std::string& archive, const std::string& folder);

}  // namespace commands
