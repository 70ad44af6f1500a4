// Functions of a system DLL looked up by name at run time, for calls that
// not every Windows version has. Private to src/platform/win32/.
#pragma once

#include <windows.h>

namespace platform::win32 {

// The function `name` of module as a pointer of type Fn; nullptr when the
// module is null or has no such function.
template <typename Fn>
Fn LookupProc(HMODULE module, const char* name) {
  FARPROC proc = module != nullptr ? GetProcAddress(module, name) : nullptr;
  // Through void(*)(), the one function pointer type GCC lets any other be
  // cast to without -Wcast-function-type.
  return proc != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc)) : nullptr;
}

}  // namespace platform::win32
