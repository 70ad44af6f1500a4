// Folder trees of the automatic update: listing and removing a folder,
// writing the downloaded file, and giving extracted files the attributes and
// times their archive stores. Paths are Windows paths (docs/simulated-pc.md
// on Linux). Called from the thread that runs an update or the start-up, and
// by the log when it starts a file (under its lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::file_tree {

struct Entry {
  std::string name;  // without folder; "." and ".." are listed as the system lists them
  bool directory = false;
  // A symbolic link, junction or other reparse point (on Windows it may be a
  // directory too): removed with RemoveLink, never walked into.
  bool link = false;
};

struct Listing {
  std::vector<Entry> entries;
  // 0 when the listing was exhausted; otherwise the system error code that
  // ended it early (the entries before it are listed).
  std::int64_t endCode = 0;
};

// Lists `folder` (the pattern "\*.*" after it). Fails when the listing
// cannot be started.
base::Result<Listing> List(const std::string& folder);

// True when the path itself is a symbolic link, junction or other reparse
// point (it is not followed); false also when it does not exist.
bool IsLink(const std::string& path);

// Removes the link itself, whether it names a file or a folder; its target
// stays as it is.
base::Result<void> RemoveLink(const std::string& path);

// The size in bytes of an existing file.
base::Result<std::uint64_t> FileSize(const std::string& path);

// Sets the attributes of a file or folder to normal (no read-only, hidden,
// system bits), so that it can be deleted.
base::Result<void> SetNormal(const std::string& path);

// Removes an empty folder.
base::Result<void> RemoveFolder(const std::string& path);

// Creates the file anew (read and write access, shared for reading and
// writing, archive attribute) and writes the bytes with one write.
// Fails with the operation "CreateFile" when it cannot be created.
base::Result<void> WriteNewFile(const std::string& path, const void* data, std::size_t size);

// A time as an archive stores it: local time, month 1-12, day 1-31.
struct StoredTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Gives an extracted file its stored modification time and attributes:
// `dosAttributes` the read-only, hidden, system and archive bits; `unixMode`
// the permission bits of an archive made on Unix, 0 when it has none.
base::Result<void> ApplyStored(const std::string& path, const StoredTime& time, std::uint32_t dosAttributes,
                               std::uint32_t unixMode);

}  // namespace platform::file_tree
