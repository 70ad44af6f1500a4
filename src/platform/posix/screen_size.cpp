// The simulated display's size: display.width and display.height of pc.conf,
// read at every call; 1920 x 1080 when missing or not a number.
#include "platform/screen_size.h"

#include <cstdlib>
#include <string>

#include "platform/posix/pc_root.h"

namespace platform::screen_size {

namespace {

std::int32_t Pixels(const char* key, std::int32_t fallback) {
  std::string text = posix::Setting(key, "");
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 0x7FFFFFFF) return fallback;
  return static_cast<std::int32_t>(value);
}

}  // namespace

ScreenSize PrimaryScreenSize() { return ScreenSize{Pixels("display.width", 1920), Pixels("display.height", 1080)}; }

}  // namespace platform::screen_size
