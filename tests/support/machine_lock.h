// A lock across every test process of the machine, for tests that start or watch programs by
// machine-wide names ("SoftShortcuts.exe" and the like), so parallel tests do not see each other's
// programs; tests/e2e/test_hid_link.py takes the same lock. Held by the constructing thread.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

class MachineLock {
 public:
  // Blocks until the named lock is held.
  explicit MachineLock(const std::string& name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
};

// The lock of the whiteboard applications' program names.
inline constexpr const char* kWhiteboardProgramsLock = "varnel-whiteboard-programs";

// The lock of the local client server's fixed port, 127.0.0.1:9090; the
// whole-process tests take the same lock (tests/e2e/simpc.py).
inline constexpr const char* kServerPortLock = "varnel-port-9090";

}  // namespace testing_support
