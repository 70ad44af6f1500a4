// The resolution switch.
#include "actions/resolution.h"

#include "actions/display_modes.h"
#include "actions/system_info.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/display.h"

namespace actions {

namespace {

namespace display = platform::display;

// Main thread only: the switch is its only reader and writer.
int lastScaleFactor = 100;

// Waited out after an accepted change, before the desktop size is read back for the log.
constexpr std::uint32_t kSettlePauseMs = 300;

}  // namespace

int LastScaleFactor() { return lastScaleFactor; }

bool TryDisplayMode(std::int32_t index) {
  const auto row = DisplayModeAt(index);
  if (!row) return false;
  const display::Mode mode{row->width, row->height, row->refreshRate, kModeBitsPerPixel};
  // Tried with false first, so that the registry still holds the old mode. That is what
  // RestoreRegistryMode goes back to when the result is anything but kChangeSuccessful; only an
  // accepted mode is stored by the second call, with true.
  const std::int32_t result = display::ChangeMode(mode, false);
  core::WriteLog("try ChangeDisplaySettings(%d:%d) Result = %ld", mode.width, mode.height, static_cast<long>(result));
  if (result != display::kChangeSuccessful) {
    display::RestoreRegistryMode();
    core::WriteLog("%s", "ChangeDisplaySettings FAILED !!! , reset resolution !");
    return false;
  }
  core::WriteLog("%s", "ChangeDisplaySettings success , start make change global valid ...");
  // Whether the registry took it is not known to Windows' caller either: the
  // display has the mode now.
  display::ChangeMode(mode, true);
  platform::clock::SleepMs(kSettlePauseMs);
  const display::Size now = display::DesktopSize();
  core::WriteLog("now, the system resolution is %d:%d", now.width, now.height);
  return true;
}

void SwitchResolution() {
  core::WriteLog("%s", "开始切换分辨率...  ");
  const display::Size desktop = display::DesktopSize();
  core::WriteLog("当前分辨率 = w:%d,h:%d", desktop.width, desktop.height);
  // A failed read keeps the factor from an earlier switch, or the initial 100. The query depends
  // on the level LogSystemInfo set at start-up.
  if (auto factor = display::ReadScaleFactor(ScaleQueryFor(OsVersionLevel()))) lastScaleFactor = *factor;
  core::WriteLog("当前DPI = %d", lastScaleFactor);
  const ResolutionPlan plan = PlanResolutionSwitch(desktop.width, desktop.height);
  // The modes are tried while this argument is evaluated, so TryDisplayMode's own lines come
  // before the outcome. From 1920 x 1080 it tries index 0 (3840 x 2160 at 30 Hz) and, if refused,
  // index 2 (1280 x 720 at 60 Hz).
  core::WriteLog("%s", RunResolutionPlan(plan, TryDisplayMode));
}

}  // namespace actions
