// Which keyboard opens on which Windows, and how it is started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "actions/on_screen_keyboard.h"
#include "platform/files.h"
#include "support/test_pc.h"

namespace {

using actions::KeyboardProgram;
using testing_support::TestPc;
namespace fs = std::filesystem;

// Checks first the choice of keyboard, then the launch that follows from it. The choice test
// passes version and file presence straight in; the launch test sets both up on a simulated PC and
// compares its launch record. Together they hold the rule that version 10.0 takes the touch
// keyboard even without its file, while the other versions tried, 10.1 among them, get the
// on-screen keyboard when the file is missing.
TEST(KeyboardChoiceTest, TouchKeyboardOnTenOrWhereItsFileIs) {
  struct Case {
    const char* what;
    platform::sysinfo::NtVersion version;
    bool fileExists;
    KeyboardProgram expected;
  };
  const Case cases[] = {
      {"Windows 10 without the file", {10, 0, 19045}, false, KeyboardProgram::TouchKeyboard},
      {"Windows 11 with the file", {10, 0, 22631}, true, KeyboardProgram::TouchKeyboard},
      {"Windows 7 with the file", {6, 1, 7601}, true, KeyboardProgram::TouchKeyboard},
      {"Windows 7 without the file", {6, 1, 7601}, false, KeyboardProgram::OnScreenKeyboard},
      {"Windows 8.1 without the file", {6, 3, 9600}, false, KeyboardProgram::OnScreenKeyboard},
      {"a later 10.x", {10, 1, 0}, false, KeyboardProgram::OnScreenKeyboard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, actions::ChooseKeyboard(c.version, c.fileExists));
  }
}

TEST(OnScreenKeyboardTest, StartedThroughTheShellOrWinExec) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the launch record is the simulated PC's";
  // Records are compared as whole text, so the tabs count: the way of starting, the program, two
  // empty fields and the window mode.
  const std::string tabTip = "open\tC:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe\t\t\tnormal";
  const std::string osk = "winexec\tosk.exe\t\t\tnormal";
  struct Case {
    const char* what;
    const char* version;
    enum { None, File, Folder } tabTipIs;
    std::string expected;
  };
  const Case cases[] = {
      {"Windows 10 without the file", "10.0.19045", Case::None, tabTip},
      {"Windows 7 with the file", "6.1.7601", Case::File, tabTip},
      {"Windows 7 without the file", "6.1.7601", Case::None, osk},
      {"Windows 7 with a folder of that name", "6.1.7601", Case::Folder, osk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPc pc;
    pc.SetSetting("windows.version", c.version);
    const std::string host = platform::files::NativePath(actions::kTouchKeyboardPath);
    if (c.tabTipIs == Case::File) {
      // An ofstream creates no folders, so the parents must exist before the file is written.
      fs::create_directories(fs::path(host).parent_path());
      std::ofstream(host) << "a document, not run";
    } else if (c.tabTipIs == Case::Folder) {
      // A folder under the file's exact name: a path that merely exists must not pass for the
      // keyboard program.
      fs::create_directories(host);
    }
    actions::ShowOnScreenKeyboard();
    // The whole list is compared, so a second launch fails the case just as a wrong one does.
    EXPECT_EQ(std::vector<std::string>{c.expected}, pc.Launches());
  }
}

}  // namespace
