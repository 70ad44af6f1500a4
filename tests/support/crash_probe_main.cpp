// A test-only program that faults on purpose after the service's own crash
// handling is installed, so that a test can look at the dump and the log line.
// The shipped VarnelService.exe has no way to do this.
//
// Usage: varnel_crash_probe MODE, MODE one of thread-fault (an access
// violation on a second thread), main-fault (the same on the main thread),
// thread-throw (an exception leaves a second thread), none (ends with 0).
// Prints the process's error mode first, as "error mode at start 0x...." and,
// after the service's setting, "error mode 0x....".
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/crash.h"
#include "service/crash_dumps.h"

namespace {

void Fault() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("error mode at start 0x%04x\n", static_cast<unsigned>(platform::crash::ErrorMode()));
  service::SetProcessErrorMode();
  std::printf("error mode 0x%04x\n", static_cast<unsigned>(platform::crash::ErrorMode()));
  std::fflush(stdout);
  core::WriteLog("%s", "crash probe start");
  service::InstallCrashHandling();
  const std::string mode = argc > 1 ? argv[1] : "none";
  if (mode == "thread-fault") {
    std::thread(Fault).join();
  } else if (mode == "main-fault") {
    Fault();
  } else if (mode == "thread-throw") {
    std::thread([] { throw std::runtime_error("crash probe"); }).join();
  } else if (mode != "none") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}
