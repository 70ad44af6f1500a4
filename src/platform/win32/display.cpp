// The primary display through GDI, ChangeDisplaySettingsA and SHCore.
#include "platform/display.h"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/win32/proc_lookup.h"

namespace platform::display {

namespace {

// Reads the desktop's size, changes or restores the display mode and reads the scale factor. The
// mode calls return the raw ChangeDisplaySettingsA code, while ReadScaleFactor gives an empty
// optional when SHCore or its function is missing.
struct LibraryFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

// DEVICE_SCALE_FACTOR is an enum of int size; SHCore's headers are not needed.
using GetScaleFactorForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int*);
using GetScaleFactorForDeviceFn = int(WINAPI*)(int);

}  // namespace

Size DesktopSize() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return {};
  // DESKTOPHORZRES and DESKTOPVERTRES give the real pixel size even where HORZRES and VERTRES
  // would be scaled for the process.
  Size size{GetDeviceCaps(screen, DESKTOPHORZRES), GetDeviceCaps(screen, DESKTOPVERTRES)};
  ReleaseDC(nullptr, screen);
  return size;
}

std::int32_t ChangeMode(const Mode& mode, bool persist) {
  DEVMODEA record{};
  record.dmSize = sizeof record;
  record.dmBitsPerPel = static_cast<DWORD>(mode.bitsPerPixel);
  record.dmPelsWidth = static_cast<DWORD>(mode.width);
  record.dmPelsHeight = static_cast<DWORD>(mode.height);
  record.dmDisplayFrequency = static_cast<DWORD>(mode.refreshRate);
  // Members without their flag here are ignored, so a newly filled member needs its flag too.
  record.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  // With persist the mode is also stored in the registry, and so becomes the one
  // RestoreRegistryMode goes back to; with 0 the change is temporary.
  return ChangeDisplaySettingsA(&record, persist ? CDS_UPDATEREGISTRY : 0);
}

std::int32_t RestoreRegistryMode() { return ChangeDisplaySettingsA(nullptr, 0); }

std::optional<int> ReadScaleFactor(ScaleQuery query) {
  // Owns the library until return, which keeps the looked-up function pointers valid while they
  // are called.
  Library shcore(LoadLibraryA("SHCore.dll"));
  if (!shcore) return std::nullopt;
  if (query == ScaleQuery::Monitor) {
    auto getForMonitor = win32::LookupProc<GetScaleFactorForMonitorFn>(shcore.get(), "GetScaleFactorForMonitor");
    if (getForMonitor == nullptr) return std::nullopt;
    HMONITOR primary = MonitorFromWindow(GetDesktopWindow(), MONITOR_DEFAULTTOPRIMARY);
    int factor = 0;
    // The factor is a percentage, so 150 means 150% scaling.
    if (getForMonitor(primary, &factor) != S_OK) return std::nullopt;
    return factor;
  }
  auto getForDevice = win32::LookupProc<GetScaleFactorForDeviceFn>(shcore.get(), "GetScaleFactorForDevice");
  if (getForDevice == nullptr) return std::nullopt;
  return getForDevice(0);  // DEVICE_PRIMARY
}

}  // namespace platform::display
