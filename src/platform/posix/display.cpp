// The simulated PC's display, from its settings: the current desktop size,
// the modes the display accepts, the scale factors and whether SHCore exists.
#include "platform/display.h"

#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/pc_root.h"

namespace platform::display {

namespace {

// What a display of a panel's PC accepts: 4K at 30 and 60 Hz, 1080P and 720P at 60 Hz.
constexpr const char* kDefaultModes = "3840x2160@30 3840x2160@60 1920x1080@60 1280x720@60";

int IntSetting(const std::string& key, int fallback) {
  const std::string text = posix::Setting(key, "");
  try {
    std::size_t used = 0;
    int value = std::stoi(text, &used);
    return used == text.size() ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

// "WxH@R" words; words of another form accept nothing.
bool Accepts(const Mode& mode) {
  if (mode.bitsPerPixel != 32) return false;
  std::istringstream words(posix::Setting("display.modes", kDefaultModes));
  const std::string wanted = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                             std::to_string(mode.refreshRate);
  for (std::string word; words >> word;) {
    if (word == wanted) return true;
  }
  return false;
}

}  // namespace

Size DesktopSize() { return Size{IntSetting("display.width", 1920), IntSetting("display.height", 1080)}; }

std::int32_t ChangeMode(const Mode& mode, bool) {
  if (!Accepts(mode)) return kChangeBadMode;
  // The simulated display keeps one mode, stored or not: the current one.
  bool written = posix::WriteSetting("display.width", std::to_string(mode.width)).ok() &&
                 posix::WriteSetting("display.height", std::to_string(mode.height)).ok() &&
                 posix::WriteSetting("display.refresh", std::to_string(mode.refreshRate)).ok();
  return written ? kChangeSuccessful : -1;  // DISP_CHANGE_FAILED
}

// The refused mode was never applied, so the current mode is the stored one.
std::int32_t RestoreRegistryMode() { return kChangeSuccessful; }

std::optional<int> ReadScaleFactor(ScaleQuery query) {
  if (posix::Setting("display.shcore", "present") == "absent") return std::nullopt;
  const int scale = IntSetting("display.scale", 100);
  if (query == ScaleQuery::Monitor) return scale;
  return IntSetting("display.device_scale", scale);
}

}  // namespace platform::display
