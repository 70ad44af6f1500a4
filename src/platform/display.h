// The primary display: its desktop size, its scale factor, and changing its
// mode. On Linux the simulated PC's display (docs/simulated-pc.md). Called on
// the main thread (the resolution switch) and at start-up.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::display {

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// DESKTOPHORZRES and DESKTOPVERTRES of the screen's device context, in
// pixels; 0 x 0 when no device context can be had.
Size DesktopSize();

struct Mode {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t refreshRate = 0;  // Hz
  std::int32_t bitsPerPixel = 32;
};

// ChangeDisplaySettingsA's result codes that callers tell apart.
inline constexpr std::int32_t kChangeSuccessful = 0;  // DISP_CHANGE_SUCCESSFUL
inline constexpr std::int32_t kChangeBadMode = -2;    // DISP_CHANGE_BADMODE

// Applies the mode (all four fields marked as set) to the primary display:
// dynamically only, or with persist also stored in the registry
// (CDS_UPDATEREGISTRY). Returns ChangeDisplaySettingsA's result code.
std::int32_t ChangeMode(const Mode& mode, bool persist);

// Returns the primary display to the mode stored in the registry
// (ChangeDisplaySettingsA with no mode). Returns its result code.
std::int32_t RestoreRegistryMode();

// The two scale-factor queries of SHCore.dll.
enum class ScaleQuery {
  Monitor,  // GetScaleFactorForMonitor of the primary monitor (Windows 8.1 and later)
  Device,   // GetScaleFactorForDevice of the primary device (Windows 8)
};

// The scale factor in percent (100, 125, 150 ...) by the query, with SHCore.dll
// loaded at run time. None when SHCore.dll cannot be loaded, the function is
// not in it, or the monitor query does not answer S_OK.
std::optional<int> ReadScaleFactor(ScaleQuery query);

}  // namespace platform::display
