// Turns Windows error codes into base::Error with the system's own message text.
#include "platform/win32/win_error.h"

#include <shellapi.h>

namespace platform::win32 {

std::string ErrorText(DWORD code) {
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf,
                           nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

base::Error LastError(const char* operation) {
  const DWORD code = GetLastError();
  return base::MakeOsError(operation, code, ErrorText(code));
}

base::Error StatusError(const char* operation, LSTATUS status) {
  const auto code = static_cast<DWORD>(status);
  return base::MakeOsError(operation, code, ErrorText(code));
}

base::Error ShellExecuteError(INT_PTR code) {
  // The codes that are not also Win32 codes, with the texts of their meaning.
  static const struct {
    INT_PTR code;
    const char* text;
  } kShellTexts[] = {
      {0, "The operating system is out of memory or resources."},
      {SE_ERR_SHARE, "A sharing violation occurred."},
      {SE_ERR_ASSOCINCOMPLETE, "The file name association is incomplete or invalid."},
      {SE_ERR_DDETIMEOUT, "The DDE transaction timed out."},
      {SE_ERR_DDEFAIL, "The DDE transaction failed."},
      {SE_ERR_DDEBUSY, "The DDE transaction could not be completed; other transactions were busy."},
      {SE_ERR_NOASSOC, "There is no application associated with the given file name extension."},
      {SE_ERR_DLLNOTFOUND, "The specified DLL was not found."},
  };
  for (const auto& entry : kShellTexts) {
    if (entry.code == code) return base::MakeOsError("ShellExecuteA", code, entry.text);
  }
  // The others (file or path not found, access denied, bad format) are the
  // Win32 codes of the same meaning.
  return base::MakeOsError("ShellExecuteA", code, ErrorText(static_cast<DWORD>(code)));
}

}  // namespace platform::win32
