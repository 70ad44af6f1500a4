// Windows error codes as base::Error ("operation: (code) text"), shared by the
// files of the Windows backend. Private to src/platform/win32/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/result.h"

namespace platform::win32 {

// FormatMessageA's system text for code, in the ANSI code page, with the
// trailing CR/LF removed; empty when the system has no text for it.
std::string ErrorText(DWORD code);

// The error of the call that just failed. Takes a plain C string so that
// nothing runs between the failing call and the read of GetLastError().
base::Error LastError(const char* operation);

// The error of a registry call, which returns its code instead of setting it.
base::Error StatusError(const char* operation, LSTATUS status);

// The error of a ShellExecuteA whose result (a pseudo-HINSTANCE) is 32 or less.
// Its codes are SE_ERR_* values, only some of which are also Win32 codes.
base::Error ShellExecuteError(INT_PTR code);

}  // namespace platform::win32
