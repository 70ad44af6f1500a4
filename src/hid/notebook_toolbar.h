// Touch-frame key reports arriving on the TV command channel (F0 55 00 01 xx)
// turned into toolbar commands for SMART Notebook's "SmartShortcuts.exe".
// Main thread only, while SMART Notebook is installed.
#pragma once

#include <cstdint>

#include "hid/hid_report.h"

namespace hid {

struct ToolbarCommand {
  const char* tag;        // log tag, hex-logged with the key byte
  const char* parameter;  // command line of SmartShortcuts.exe; empty for none
  bool startsNotebook;    // start Notebook.exe first when it does not run
};

// The command for key byte xx (not 0): 0x13 align=right, 0x14 align=left,
// 0x15 align=close, anything else the shortcut key without a parameter.
ToolbarCommand ToolbarCommandFor(std::uint8_t key);

// Acts on F0 55 00 01 xx with xx not 0; other reports are left alone.
void HandleNotebookToolbarReport(const HidReport& report);

}  // namespace hid
