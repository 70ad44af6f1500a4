// A keyboard on the PC's screen, as the mainboard orders it over the HID
// channels: the touch keyboard (TabTip) or, on older Windows without it, the
// on-screen keyboard (osk.exe). Called on the main loop thread.
#pragma once

#include "platform/sysinfo.h"

namespace actions {

// The touch keyboard's fixed path.
inline constexpr const char* kTouchKeyboardPath = "C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe";

enum class KeyboardProgram {
  TouchKeyboard,     // TabTip.exe opened through the shell
  OnScreenKeyboard,  // osk.exe started with WOW64 redirection off
};

// Windows 10.0 (10 and 11) always gets the touch keyboard, whether or not its
// file is there; older versions get it only when the file exists and is no folder.
KeyboardProgram ChooseKeyboard(const platform::sysinfo::NtVersion& version, bool touchKeyboardFileExists);

// Starts the chosen keyboard. Logs nothing; a failed start goes unnoticed.
void ShowOnScreenKeyboard();

}  // namespace actions
