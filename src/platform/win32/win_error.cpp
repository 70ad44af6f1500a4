// Turns Windows error codes into core::Error with the system's own message text.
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

core::Error LastError(const char* operation) {
  const DWORD code = GetLastError();
  return core::MakeOsError(operation, code, ErrorText(code));
}

core::Error StatusError(const char* operation, LSTATUS status) {
  const auto code = static_cast<DWORD>(status);
  return core::MakeOsError(operation, code, ErrorText(code));
}

core::Error ShellExecuteError(INT_PTR code) {
  const char* text = nullptr;
  switch (code) {
    case 0: text = "The operating system is out of memory or resources."; break;
    case SE_ERR_SHARE: text = "A sharing violation occurred."; break;
    case SE_ERR_ASSOCINCOMPLETE: text = "The file name association is incomplete or invalid."; break;
    case SE_ERR_DDETIMEOUT: text = "The DDE transaction timed out."; break;
    case SE_ERR_DDEFAIL: text = "The DDE transaction failed."; break;
    case SE_ERR_DDEBUSY: text = "The DDE transaction could not be completed because other DDE transactions were being processed."; break;
    case SE_ERR_NOASSOC: text = "There is no application associated with the given file name extension."; break;
    case SE_ERR_DLLNOTFOUND: text = "The specified DLL was not found."; break;
    default: break;
  }
  // The remaining codes (file or path not found, access denied, bad format)
  // are the Win32 codes of the same meaning.
  return core::MakeOsError("ShellExecuteA", code,
                           text != nullptr ? text : ErrorText(static_cast<DWORD>(code)));
}

}  // namespace platform::win32
