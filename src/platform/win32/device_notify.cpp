// Device notifications on Windows: a hidden window of the class
// "VarnelServiceWindow", registered for every device-interface class, with
// its message loop on a thread of its own.
#include "platform/device_notify.h"

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <thread>

namespace platform::device_notify {

namespace {

constexpr const char* kClassName = "VarnelServiceWindow";

}  // namespace

struct RemovalWatch::State {
  RemovalHandler handler;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> listening{false};
  std::atomic<bool> stop{false};
  std::thread thread;

  void Run();
};

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE && wParam == DBT_DEVICEREMOVECOMPLETE && lParam != 0) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    auto* state = reinterpret_cast<RemovalWatch::State*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && state != nullptr) {
      // Registered through the A function: the name is in the ANSI code page.
      const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
      try {
        state->handler(iface->dbcc_name);
      } catch (...) {
        // The handler logs its own failures; the window must go on.
      }
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RemovalWatch::State::Run() {
  HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = module;
  wc.lpszClassName = kClassName;
  if (RegisterClassA(&wc) == 0) return;
  HWND hwnd = CreateWindowExA(0, kClassName, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module, nullptr);
  if (hwnd == nullptr) {
    UnregisterClassA(kClassName, module);
    return;
  }
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HDEVNOTIFY notify = RegisterDeviceNotificationA(hwnd, &filter,
                                                  DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  window = hwnd;
  listening = notify != nullptr;
  // A stop that came before the window existed could not post its close.
  if (stop) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  // Retrieval for this window fails once WM_CLOSE has destroyed it.
  MSG msg;
  while (GetMessageA(&msg, hwnd, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  listening = false;
  if (notify != nullptr) UnregisterDeviceNotification(notify);
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  UnregisterClassA(kClassName, module);
}

RemovalWatch::RemovalWatch(RemovalHandler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  State* s = state_.get();
  s->thread = std::thread([s] { s->Run(); });
}

RemovalWatch::~RemovalWatch() {
  state_->stop = true;
  HWND hwnd = state_->window;
  if (hwnd != nullptr) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  if (state_->thread.joinable()) state_->thread.join();
}

bool RemovalWatch::Listening() const { return state_->listening; }

}  // namespace platform::device_notify
