// Where the whiteboard applications are installed: found once by the start-up
// on the main thread, read by the main loop and the Notebook toolbar after it.
#pragma once

#include <string>

namespace hid {

// Process-wide paths found once at start-up; empty when not installed.
struct WhiteboardPaths {
  std::string NotebookProgramPath;  // SMART Notebook folder + "\Notebook.exe"
  std::string SmartShortcutsPath;   // SMART Notebook folder + "\SmartShortcuts.exe"
  std::string StarterPath;          // whiteboard suite folder + "Starter.exe"
};
WhiteboardPaths& Paths();

}  // namespace hid
