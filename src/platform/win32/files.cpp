// Files and folders on Windows: paths are used as given, through the ANSI
// (code page) entry points, since every text above the seam is narrow.
#include "platform/files.h"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/win32/win_error.h"

namespace platform::files {
namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

base::Result<std::u16string> RoamingAppDataPath() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  // The buffer must be freed whether or not the call succeeded.
  std::unique_ptr<wchar_t, CoTaskMemDeleter> path(raw);
  if (FAILED(hr)) {
    const auto code = static_cast<DWORD>(hr);
    return base::MakeOsError("SHGetKnownFolderPath", code, win32::ErrorText(code));
  }
  const wchar_t* p = path.get();
  return std::u16string(p, p + std::wcslen(p));
}

base::Result<std::u16string> TempPath() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    // The first call reported the size it needs, terminator included.
    buf.assign(n, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) return win32::LastError("GetTempPathW");
  return std::u16string(buf.begin(), buf.begin() + n);
}

}  // namespace

base::Result<std::u16string> KnownFolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData: return RoamingAppDataPath();
    case KnownFolder::Temp: return TempPath();
  }
  return base::MakeError(base::ErrorKind::InvalidArgument, "KnownFolderPath", "unknown folder");
}

std::string NativePath(const std::string& windowsPath) { return windowsPath; }

std::string WindowsPath(const std::string& nativePath) { return nativePath; }

base::Result<std::string> CurrentDirectory() {
  std::string buf(MAX_PATH, '\0');
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    // Too small: n is the size it needs, terminator included.
    buf.assign(n, '\0');
    n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n >= buf.size()) return win32::LastError("GetCurrentDirectoryA");
  buf.resize(n);
  return buf;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

base::Result<Attributes> GetAttributes(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::LastError("GetFileAttributesA");
  Attributes result;
  result.directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.hidden = (attrs & FILE_ATTRIBUTE_HIDDEN) != 0;
  return result;
}

base::Result<void> SetHidden(const std::string& path, bool hidden) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::LastError("GetFileAttributesA");
  // Only these bits may be passed to SetFileAttributes; the others (directory,
  // compressed, reparse point, ...) are read-only and make it fail on a file.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_TEMPORARY;
  DWORD wanted = attrs & kSettable;
  wanted = hidden ? (wanted | FILE_ATTRIBUTE_HIDDEN) : (wanted & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
  // Zero would mean "leave unchanged" to the file system; NORMAL means "none".
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesA(path.c_str(), wanted)) return win32::LastError("SetFileAttributesA");
  return base::Ok();
}

base::Result<void> MakeDirectory(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) return win32::LastError("CreateDirectoryA");
  return base::Ok();
}

base::Result<std::uint64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    return win32::LastError("GetFileAttributesExA");
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return base::MakeOsError("GetFileAttributesExA", ERROR_DIRECTORY, win32::ErrorText(ERROR_DIRECTORY));
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

base::Result<void> RemoveFile(const std::string& path) {
  if (!DeleteFileA(path.c_str())) return win32::LastError("DeleteFileA");
  return base::Ok();
}

base::Result<FilePtr> Open(const std::string& path, const char* mode) {
  // Windows refuses to replace a hidden or system file (CreateFile with
  // CREATE_ALWAYS fails with access denied, which fopen reports as EACCES);
  // Wine replaces it. Checking first makes both behave as Windows does.
  if (mode != nullptr && mode[0] == 'w') {
    const DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
      return base::MakeOsError("fopen", EACCES, std::strerror(EACCES));
    }
  }
  FilePtr f(std::fopen(path.c_str(), mode));
  if (!f) {
    const int err = errno;
    return base::MakeOsError("fopen", err, std::strerror(err));
  }
  return f;
}

base::Result<void> FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) {
    const int err = errno;
    return base::MakeOsError("fflush", err, std::strerror(err));
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "FlushFileBuffers", "the stream has no file handle");
  }
  if (!FlushFileBuffers(handle)) return win32::LastError("FlushFileBuffers");
  return base::Ok();
}

}  // namespace platform::files
