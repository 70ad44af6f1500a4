// Device-removal notifications, on a thread of their own: a hidden window "VarnelServiceWindow"
// for all device-interface classes on Windows; on Linux the simulated HID transport's notices
// (docs/hid-transport.md), or the kernel's uevents for real hidraw devices.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::device_notify {

// Called on the watch's own thread for each device interface whose removal
// has completed (DBT_DEVICEREMOVECOMPLETE of type DBT_DEVTYP_DEVICEINTERFACE),
// with its interface name, e.g. "\\?\HID#VID_28E1&PID_B010&MI_00#...".
// Arrivals and other notifications are not passed on. Exceptions it throws
// are swallowed by the watch.
using RemovalHandler = std::function<void(const std::string& interfaceName)>;

// Owns the notification thread: the constructor starts it, the destructor
// stops it and waits for it. When the window or the notification cannot be
// set up the thread ends at once and no removal is ever reported.
class RemovalWatch {
 public:
  explicit RemovalWatch(RemovalHandler handler);
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  // True once the thread is ready to receive notifications (tests wait for it);
  // false while it is setting up, reconnecting or after it has given up.
  bool Listening() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::device_notify
