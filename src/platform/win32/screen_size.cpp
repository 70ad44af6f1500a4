// The primary display's size on Windows. The service is DPI-aware (its
// manifest), so these are physical pixels.
#include "platform/screen_size.h"

#include <windows.h>

namespace platform::screen_size {

ScreenSize PrimaryScreenSize() { return ScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

}  // namespace platform::screen_size
