// Top-level windows on Windows: EnumWindows and the window queries of user32.
#include "platform/desktop_windows.h"

#include <windows.h>

#include "platform/win32/win_error.h"

namespace platform::desktop_windows {

namespace {

// Lists the top-level windows and reads, restores or raises one of them through user32. The ids
// that TopLevelWindows hands out are the window handles themselves, cast back on each later call,
// so an id can outlive its window and every call has to cope with that.
HWND ToHwnd(WindowId window) { return reinterpret_cast<HWND>(window); }
WindowId ToId(HWND hwnd) { return reinterpret_cast<WindowId>(hwnd); }

// Runs once per window inside EnumWindows, with param carrying the caller's vector. Returning
// FALSE would end the enumeration early and make EnumWindows report failure.
BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<WindowInfo>*>(param);
  WindowInfo info;
  info.id = ToId(hwnd);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  info.pid = pid;
  info.owner = ToId(GetWindow(hwnd, GW_OWNER));
  info.visible = IsWindowVisible(hwnd) != FALSE;
  windows->push_back(info);
  return TRUE;
}

base::Error NoSuchWindow(const char* operation) {
  return base::MakeOsError(operation, ERROR_INVALID_WINDOW_HANDLE,
                           win32::ErrorText(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace

base::Result<std::vector<WindowInfo>> TopLevelWindows() {
  std::vector<WindowInfo> windows;
  if (!EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows))) {
    return win32::LastError("EnumWindows");
  }
  return windows;
}

base::Result<Rect> WindowRect(WindowId window) {
  RECT r{};
  if (!GetWindowRect(ToHwnd(window), &r)) return win32::LastError("GetWindowRect");
  return Rect{r.left, r.top, r.right, r.bottom};
}

base::Result<void> Restore(WindowId window) {
  // ShowWindow returns the previous visibility, not success: test the handle first.
  if (!IsWindow(ToHwnd(window))) return NoSuchWindow("ShowWindow");
  ShowWindow(ToHwnd(window), SW_RESTORE);
  return {};
}

base::Result<void> MakeTopmost(WindowId window) {
  if (!SetWindowPos(ToHwnd(window), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
    return win32::LastError("SetWindowPos");
  }
  return {};
}

}  // namespace platform::desktop_windows
