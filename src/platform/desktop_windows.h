// The desktop's top-level windows: which process owns each, whether it is
// visible or owned, its rectangle, and bringing one back to the front. On
// Linux the simulated PC's window list (docs/simulated-pc.md). Called from any
// thread; the service calls it from the main loop and the meeting report.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace platform::desktop_windows {

// A top-level window as the system names it (the HWND's value on Windows);
// 0 is no window.
using WindowId = std::uintptr_t;

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct WindowInfo {
  WindowId id = 0;
  std::uint32_t pid = 0;  // the owning process (GetWindowThreadProcessId)
  WindowId owner = 0;     // GetWindow(GW_OWNER); 0 when the window has no owner
  bool visible = false;   // IsWindowVisible
};

// Every top-level window in the system's order (front to back), as EnumWindows
// lists them. Fails only when the system cannot enumerate them.
base::Result<std::vector<WindowInfo>> TopLevelWindows();

// GetWindowRect: screen coordinates of the window's outer edge.
base::Result<Rect> WindowRect(WindowId window);

// ShowWindow(SW_RESTORE): un-minimises and shows the window. Fails when the
// window does not exist.
base::Result<void> Restore(WindowId window);

// SetWindowPos(HWND_TOPMOST) without moving, sizing or activating it.
base::Result<void> MakeTopmost(WindowId window);

}  // namespace platform::desktop_windows
