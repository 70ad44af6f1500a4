// The touch keyboard or the on-screen keyboard.
#include "actions/on_screen_keyboard.h"

#include "platform/files.h"
#include "platform/shell.h"

namespace actions {

namespace {

// Windows 10 and 11 both report 10.0.
bool IsTen(const platform::sysinfo::NtVersion& v) { return v.major == 10 && v.minor == 0; }

}  // namespace

KeyboardProgram ChooseKeyboard(const platform::sysinfo::NtVersion& version, bool touchKeyboardFileExists) {
  if (IsTen(version)) return KeyboardProgram::TouchKeyboard;
  return touchKeyboardFileExists ? KeyboardProgram::TouchKeyboard : KeyboardProgram::OnScreenKeyboard;
}

void ShowOnScreenKeyboard() {
  namespace shell = platform::shell;
  const platform::sysinfo::NtVersion version = platform::sysinfo::KernelVersionNumbers();
  bool fileExists = false;
  if (!IsTen(version)) {  // the file is looked at only where it decides
    auto attributes = platform::files::GetAttributes(kTouchKeyboardPath);
    fileExists = attributes && !attributes.value().directory;
  }
  if (ChooseKeyboard(version, fileExists) == KeyboardProgram::TouchKeyboard) {
    (void)shell::Open(kTouchKeyboardPath, "open", "", "", shell::WindowMode::Normal);
  } else {
    (void)shell::RunNative("osk.exe", shell::WindowMode::Normal);
  }
}

}  // namespace actions
