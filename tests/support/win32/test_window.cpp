// Real windows of the test process on Windows: a plain popup window of a class
// of its own; Wine's null graphics driver makes them without a display.
#include "support/test_window.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace testing_support {

namespace {

const char* WindowClass() {
  static const char* name = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VarnelTestWindow";
    RegisterClassA(&wc);
    return "VarnelTestWindow";
  }();
  return name;
}

}  // namespace

TestWindow::TestWindow(bool visible, platform::desktop_windows::WindowId owner,
                       platform::desktop_windows::Rect rect) {
  DWORD style = WS_POPUP | (visible ? WS_VISIBLE : 0);
  HWND hwnd = CreateWindowExA(0, WindowClass(), "varnel test", style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, reinterpret_cast<HWND>(owner), nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  id_ = reinterpret_cast<platform::desktop_windows::WindowId>(hwnd);
}

TestWindow::~TestWindow() {
  if (id_ != 0) DestroyWindow(reinterpret_cast<HWND>(id_));
}

std::vector<std::string> TestWindow::Actions() const {
  ADD_FAILURE() << "Windows keeps no record of window actions: check TestPc::Simulated() first";
  return {};
}

}  // namespace testing_support
