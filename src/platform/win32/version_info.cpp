// Version resources on Windows: GetFileVersionInfoA and VerQueryValueA.
#include "platform/version_info.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/win_error.h"

namespace platform::version_info {

base::Result<std::optional<std::string>> QueryString(const std::string& file,
                                                     const std::string& key) {
  if (file.empty() || key.empty()) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "QueryString",
                           "empty file or key");
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
  if (size == 0) return win32::LastError("GetFileVersionInfoSizeA");
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(file.c_str(), 0, size, block.data())) {
    return win32::LastError("GetFileVersionInfoA");
  }

  void* translation = nullptr;
  UINT translationLen = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation,
                      &translationLen) ||
      translationLen < 2 * sizeof(WORD)) {
    // VerQueryValueA sets no error code, so name the one its failure means.
    return base::MakeOsError("VerQueryValueA", ERROR_RESOURCE_TYPE_NOT_FOUND,
                             win32::ErrorText(ERROR_RESOURCE_TYPE_NOT_FOUND));
  }
  WORD pair[2];
  std::memcpy(pair, translation, sizeof pair);
  const DWORD languageAndCodePage = (static_cast<DWORD>(pair[0]) << 16) | pair[1];

  char query[128];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%08lx\\%s",
                static_cast<unsigned long>(languageAndCodePage), key.c_str());
  void* value = nullptr;
  UINT valueLen = 0;
  if (!VerQueryValueA(block.data(), query, &value, &valueLen) || value == nullptr) {
    return std::optional<std::string>();
  }
  // valueLen counts characters and, depending on the resource, the terminator.
  const char* text = static_cast<const char*>(value);
  return std::optional<std::string>(std::string(text, strnlen(text, valueLen)));
}

base::Result<Stamp> ReadStamp(const std::string& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) return win32::LastError("GetFileAttributesExA");
  Stamp stamp;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.lastWriteTime =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return stamp;
}

}  // namespace platform::version_info
