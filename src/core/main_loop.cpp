// The main loop's passes.
#include "core/main_loop.h"

#include "platform/clock.h"

namespace core {

void MainLoop::RunPass() {}

void MainLoop::Run() {
  for (;;) {
    RunPass();
    platform::clock::SleepMs(10);
  }
}

}  // namespace core
