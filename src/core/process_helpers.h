// Process helpers shared by start-up, the main loop and the reports.
// Called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop_windows.h"

namespace core {

// Walks a process snapshot from its first entry and compares each executable
// name with `name` exactly (case-sensitive). On the first match stores its id.
bool FindProcessByName(const std::string& name, std::uint32_t& pid);

// The first top-level window, in the system's order (front to back), that
// belongs to process `pid`, has no owner window and is visible; 0 when there is
// none or the windows cannot be listed.
platform::desktop_windows::WindowId FindProcessWindow(std::uint32_t pid);

// Reads `key` from the version resource of `file` into `value`. False when key
// or file is empty or the file has no readable version resource; true once the
// query was made, whether the value existed (value empty then) or not.
bool GetFileVersionString(const std::string& key, const std::string& file, std::string& value);

// True when the native processor architecture is x64 or IA-64.
bool IsNative64Bit();

// The same test through a run-time lookup of GetNativeSystemInfo (absent
// means 32-bit); logs "[Is64BitOS]: OPS系统为64位！" or "...32位！" on every call.
bool Is64BitOS();

}  // namespace core
