// The primary display's size in pixels, as GetSystemMetrics(SM_CXSCREEN,
// SM_CYSCREEN) gives it. On Linux the simulated PC's display.width and
// display.height settings (docs/simulated-pc.md). Called from any thread.
#pragma once

#include <cstdint>

namespace platform::screen_size {

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

ScreenSize PrimaryScreenSize();

}  // namespace platform::screen_size
