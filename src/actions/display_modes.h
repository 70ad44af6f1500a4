// The three display modes the mainboard's resolution command steps through,
// and the choice of which to try from the desktop's size. Pure functions,
// used by the resolution switch on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/display.h"

namespace actions {

struct DisplayMode {
  std::int32_t index;
  std::int32_t width;
  std::int32_t height;
  std::int32_t refreshRate;  // Hz
};

inline constexpr std::int32_t kMode4K = 0;
inline constexpr std::int32_t kMode1080P = 1;
inline constexpr std::int32_t kMode720P = 2;

// 4K is asked for at 30 Hz, which every 4K panel offers; the others at 60 Hz.
inline constexpr DisplayMode DisplayModes[] = {
    {kMode4K, 3840, 2160, 30},
    {kMode1080P, 1920, 1080, 60},
    {kMode720P, 1280, 720, 60},
};

inline constexpr std::int32_t kModeBitsPerPixel = 32;

// The row at index; none for an index above 2, compared unsigned, so that
// negative indexes are refused too.
std::optional<DisplayMode> DisplayModeAt(std::int32_t index);

// One try of a plan: the mode, and the text logged when it is applied.
struct ResolutionTry {
  std::int32_t index;
  const char* successText;
};

struct ResolutionPlan {
  ResolutionTry first;
  std::optional<ResolutionTry> fallback;  // tried only when the first is refused
  const char* failureText;                // logged when every try is refused
};

// The plan for a desktop of width x height: 1080P goes to 4K (720P when 4K is
// refused), 4K to 720P, and every other size to 1080P. Both width and height
// must match for a size to count as 1080P or 4K.
ResolutionPlan PlanResolutionSwitch(std::int32_t width, std::int32_t height);

// Carries out a plan with tryMode (true when the mode at that index was
// applied) and returns the text to log: the success text of the try that
// was applied, or the failure text.
const char* RunResolutionPlan(const ResolutionPlan& plan, const std::function<bool(std::int32_t)>& tryMode);

// The scale-factor query for an OsVersionLevel: the monitor's from Windows
// 8.1 (level 4) on, the device's before.
platform::display::ScaleQuery ScaleQueryFor(int osVersionLevel);

}  // namespace actions
