// The primary screen as a picture: its size and depth, and one capture of it
// saved as a JPEG file. On Windows the screen device context with GDI+; on
// Linux the X11 screen when DISPLAY names one, else the simulated PC's screen
// (docs/simulated-pc.md). Called on the main loop thread; nothing is kept
// between calls.
#pragma once

#include <string>

#include "base/result.h"

namespace platform::screen {

// The screen device context's HORZRES, VERTRES and BITSPIXEL: physical pixels,
// since the process is DPI-aware.
struct ScreenFormat {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
};

// Copies the whole primary screen from its origin (0, 0) into a bitmap of the
// screen's size and depth and writes it to path (a Windows path) as a JPEG
// file with the encoder's default quality. Returns the format captured.
// Fails when the screen cannot be read, the copy fails, there is no JPEG
// encoder, or the file cannot be written. A file the call created is removed
// after a failed save; a file that was already there is replaced by a good
// save and left after a failed one.
base::Result<ScreenFormat> CaptureToJpeg(const std::string& path);

}  // namespace platform::screen
