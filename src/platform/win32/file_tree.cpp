// Folder trees with FindFirstFileA, SetFileAttributesA and the like.
#include "platform/file_tree.h"

#include <windows.h>

#include <memory>

#include "platform/win32/win_error.h"

namespace platform::file_tree {

namespace {

// Search handles from FindFirstFileA must be closed with FindClose; CloseHandle is not valid for
// them, hence two closers.
struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

}  // namespace

base::Result<Listing> List(const std::string& folder) {
  WIN32_FIND_DATAA found{};
  HANDLE first = FindFirstFileA((folder + "\\*.*").c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return win32::LastError("FindFirstFileA");
  std::unique_ptr<void, FindCloser> find(first);
  Listing listing;
  do {
    listing.entries.push_back(Entry{found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                    (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileA(first, &found));
  const DWORD end = GetLastError();
  listing.endCode = end == ERROR_NO_MORE_FILES ? 0 : static_cast<std::int64_t>(end);
  return listing;
}

bool IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

base::Result<void> RemoveLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::LastError("GetFileAttributesA");
  // A link to a folder (a junction, a directory symbolic link) is itself a
  // directory entry: RemoveDirectoryA removes the link and leaves the target.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!RemoveDirectoryA(path.c_str())) return win32::LastError("RemoveDirectoryA");
  } else if (!DeleteFileA(path.c_str())) {
    return win32::LastError("DeleteFileA");
  }
  return base::Ok();
}

base::Result<std::uint64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return win32::LastError("GetFileAttributesExA");
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

base::Result<void> SetNormal(const std::string& path) {
  if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)) return win32::LastError("SetFileAttributesA");
  return base::Ok();
}

base::Result<void> RemoveFolder(const std::string& path) {
  if (!RemoveDirectoryA(path.c_str())) return win32::LastError("RemoveDirectoryA");
  return base::Ok();
}

base::Result<void> WriteNewFile(const std::string& path, const void* data, std::size_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFile");
  std::unique_ptr<void, HandleCloser> file(h);
  DWORD written = 0;
  if (size > 0 && (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) || written != size)) {
    return win32::LastError("WriteFile");
  }
  return base::Ok();
}

base::Result<void> ApplyStored(const std::string& path, const StoredTime& time, std::uint32_t dosAttributes,
                               std::uint32_t) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(time.year);
  local.wMonth = static_cast<WORD>(time.month);
  local.wDay = static_cast<WORD>(time.day);
  local.wHour = static_cast<WORD>(time.hour);
  local.wMinute = static_cast<WORD>(time.minute);
  local.wSecond = static_cast<WORD>(time.second);
  FILETIME localTime{};
  FILETIME utc{};
  if (SystemTimeToFileTime(&local, &localTime) && LocalFileTimeToFileTime(&localTime, &utc)) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFileA");
    std::unique_ptr<void, HandleCloser> file(h);
    if (!SetFileTime(h, nullptr, nullptr, &utc)) return win32::LastError("SetFileTime");
  }
  const DWORD attributes = dosAttributes != 0 ? dosAttributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesA(path.c_str(), attributes)) return win32::LastError("SetFileAttributesA");
  return base::Ok();
}

}  // namespace platform::file_tree
