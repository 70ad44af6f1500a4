// The single-instance rule on Windows: a named mutex in the session's namespace.
#include "platform/instance.h"

#include <windows.h>

namespace platform::instance {

bool AcquireNamedMutex(const std::string& name) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  const DWORD err = GetLastError();
  if (mutex == nullptr) return false;
  if (err == ERROR_ALREADY_EXISTS) {
    // Our handle would keep the other instance's mutex alive after it ends,
    // and a later start would then be refused as well.
    CloseHandle(mutex);
    return false;
  }
  // Never closed: the lock must be held for the whole life of the process,
  // and the service has no orderly shutdown that could close it. Windows
  // closes the handle, and so frees the name, when the process ends.
  return true;
}

}  // namespace platform::instance
