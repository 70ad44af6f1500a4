// Files and folders, addressed by Windows paths everywhere above this seam.
// On Windows paths are used as given; on Linux they are mapped onto the
// simulated PC's drives (docs/simulated-pc.md). Called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform::files {

enum class KnownFolder {
  RoamingAppData,  // FOLDERID_RoamingAppData, e.g. C:\Users\Admin\AppData\Roaming
  Temp,            // the user's temporary folder, with a trailing backslash
};

// The folder as the shell gives it (UTF-16, no trailing backslash for
// RoamingAppData). Fails when the shell cannot resolve it.
base::Result<std::u16string> KnownFolderPath(KnownFolder folder);

// The host path for a Windows path: identity on Windows. On Linux "X:\a\b"
// becomes <root>/drives/X/a/b ("Z:\" is the host's "/", as under Wine), and a
// relative path stays relative to the current directory with '/' separators.
std::string NativePath(const std::string& windowsPath);

// The Windows path of a host path: identity on Windows; on Linux the inverse
// of NativePath (paths outside the simulated drives come back under Z:).
std::string WindowsPath(const std::string& nativePath);

// The process's current directory as a Windows path in the system's narrow
// encoding, as every other path (GetCurrentDirectoryA: the ANSI code page on
// Windows; on Linux the host directory mapped by WindowsPath). A drive's root
// keeps its backslash ("C:\"), other folders have none.
base::Result<std::string> CurrentDirectory();

// Existence test, as an access check for existence does it.
bool Exists(const std::string& path);

struct Attributes {
  bool directory = false;
  bool hidden = false;
};

// Fails when the path does not exist or its attributes cannot be read.
base::Result<Attributes> GetAttributes(const std::string& path);

// Sets or clears the hidden attribute of an existing file or folder.
base::Result<void> SetHidden(const std::string& path, bool hidden);

// Creates one directory level; fails when it exists already or its parent is missing.
base::Result<void> MakeDirectory(const std::string& path);

// The size of a file in bytes. Fails when it does not exist or is a folder.
base::Result<std::uint64_t> FileSize(const std::string& path);

// Deletes a file (not a folder).
base::Result<void> RemoveFile(const std::string& path);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// fopen with the C library's modes. As on Windows, a mode that replaces the
// file ("w", "w+") fails with access denied when the existing file is hidden,
// and a folder cannot be opened in any mode.
base::Result<FilePtr> Open(const std::string& path, const char* mode);

// Writes the stream's buffered bytes to the file and has the OS put the
// file's data on the disk (FlushFileBuffers on Windows, fsync on Linux), so
// that it survives a power cut from then on. The stream stays open. Fails
// when either step fails.
base::Result<void> FlushToDisk(std::FILE* file);

}  // namespace platform::files
