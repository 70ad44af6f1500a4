// The display mode table and the choice of mode.
#include "actions/display_modes.h"

namespace actions {

std::optional<DisplayMode> DisplayModeAt(std::int32_t index) {
  // kMode720P doubles as the last row's index, so a row added after it needs this bound moved. An
  // index of -1 turns into 4294967295 and fails the test.
  if (static_cast<std::uint32_t>(index) > static_cast<std::uint32_t>(kMode720P)) return std::nullopt;
  return DisplayModes[index];
}

ResolutionPlan PlanResolutionSwitch(std::int32_t width, std::int32_t height) {
  if (width == 1920 && height == 1080) {
    return {{kMode4K, "1080P尝试切换到4K[优先]，成功"},
            ResolutionTry{kMode720P, "1080P尝试切换到720P[次优先]，成功"},
            "1080P尝试切换到720P或4K都【失败】"};
  }
  if (width == 3840 && height == 2160) {
    return {{kMode720P, "4K尝试切换到720P[优先]，成功"}, std::nullopt, "4K尝试切换到720P[优先]，【失败】"};
  }
  // Also reached by sizes such as 1920 x 1200 or 2560 x 1440, which are then logged with the 720P
  // texts.
  return {{kMode1080P, "720P尝试切换到1080P[优先]，成功"}, std::nullopt, "720P尝试切换到1080P[优先]，【失败】"};
}

const char* RunResolutionPlan(const ResolutionPlan& plan, const std::function<bool(std::int32_t)>& tryMode) {
  if (tryMode(plan.first.index)) return plan.first.successText;
  // tryMode may change the display, so the fallback must not run once the first try has succeeded.
  if (plan.fallback && tryMode(plan.fallback->index)) return plan.fallback->successText;
  return plan.failureText;
}

platform::display::ScaleQuery ScaleQueryFor(int osVersionLevel) {
  return osVersionLevel >= 4 ? platform::display::ScaleQuery::Monitor : platform::display::ScaleQuery::Device;
}

}  // namespace actions
