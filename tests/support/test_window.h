// A top-level window of this test process. On Linux a line of the simulated
// PC's windows.conf (a TestPc must be alive); on Windows a real window made on
// the constructing thread, which also destroys it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"

namespace testing_support {

class TestWindow {
 public:
  // A window at `rect` (screen coordinates), owned by `owner` when it is not 0.
  TestWindow(bool visible, platform::desktop_windows::WindowId owner, platform::desktop_windows::Rect rect);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // 0 when the window could not be made.
  platform::desktop_windows::WindowId id() const { return id_; }

  // On Linux the simulated PC's record of ShowWindow/SetWindowPos calls on
  // this window ("restore", "topmost"), oldest first; Windows keeps none, and
  // asking for it there fails the test.
  std::vector<std::string> Actions() const;

 private:
  platform::desktop_windows::WindowId id_ = 0;
};

}  // namespace testing_support
