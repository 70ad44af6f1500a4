// The machine-wide test lock: a named mutex.
#include "support/machine_lock.h"

#include <windows.h>

namespace testing_support {

MachineLock::MachineLock(const std::string& name) {
  HANDLE h = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
  if (h == nullptr) return;
  DWORD r = WaitForSingleObject(h, INFINITE);
  // WAIT_ABANDONED also grants ownership: the previous holder ended without releasing the mutex.
  // In the other cases the handle is closed here and handle_ is left unset, so the destructor
  // releases nothing.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    CloseHandle(h);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

MachineLock::~MachineLock() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(h);
  CloseHandle(h);
}

}  // namespace testing_support
