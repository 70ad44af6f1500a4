// Device notifications on Linux: the simulated HID transport's notices, or,
// for real hidraw devices, the kernel's uevents of the "hid" subsystem turned
// into interface names of the form Windows gives them.
#include "platform/device_notify.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/posix/hid_sim.h"

namespace platform::device_notify {

namespace {

constexpr std::uint16_t kRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
constexpr std::uint16_t kDeviceInterface = 5;      // DBT_DEVTYP_DEVICEINTERFACE
constexpr int kRetryMs = 200;                      // between two tries to reach the simulator

}  // namespace

struct RemovalWatch::State {
  RemovalHandler handler;
  std::atomic<bool> stop{false};
  std::atomic<bool> listening{false};
  std::thread thread;
  // A byte written here ends the waits: the thread sleeps until there is
  // something to deliver, not in slices to look for a stop.
  int stopPipe[2] = {-1, -1};

  // Waits until fd (-1: none) is readable, the stop is asked or timeoutMs
  // pass (-1: no limit); true when fd is readable.
  bool WaitFor(int fd, int timeoutMs) {
    // Without the pipe, the stop is looked for every 100 ms.
    if (stopPipe[0] < 0 && (timeoutMs < 0 || timeoutMs > 100)) timeoutMs = 100;
    pollfd p[2] = {{stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(p, fd >= 0 ? 2 : 1, timeoutMs);
    return n > 0 && !stop && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

  void Deliver(const std::string& name) {
    try {
      handler(name);
    } catch (...) {
      // The handler logs its own failures; this thread must go on.
    }
  }

  void WatchSimulator();
  void WatchKernel();
  void Run() {
    if (posix::hidsim::Enabled()) {
      WatchSimulator();
    } else {
      WatchKernel();
    }
    listening = false;
  }
};

void RemovalWatch::State::WatchSimulator() {
  namespace sim = posix::hidsim;
  while (!stop) {
    auto socket = sim::Connect();
    // Set before subscribing: once the simulator has seen the subscription,
    // the watch must already report itself ready.
    listening = socket.ok();
    if (!socket || !sim::Send(socket.value(), sim::kSubscribe, "", 1000)) {
      listening = false;
      // The simulator may start after the service: keep trying.
      WaitFor(-1, kRetryMs);
      continue;
    }
    sim::Receiver receiver;
    while (!stop) {
      auto m = receiver.Poll(socket.value());
      if (!m) break;
      if (!m.value()) {
        WaitFor(socket.value().fd(), -1);
        continue;
      }
      if (m.value()->type != sim::kNotice) continue;
      const std::string& p = m.value()->payload;
      std::size_t pos = 0;
      std::uint16_t event = 0;
      std::uint16_t type = 0;
      if (!sim::GetU16(p, pos, event) || !sim::GetU16(p, pos, type)) continue;
      if (event == kRemoveComplete && type == kDeviceInterface) Deliver(p.substr(pos));
    }
    listening = false;
  }
}

void RemovalWatch::State::WatchKernel() {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = 1;  // the kernel's own uevents
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  listening = true;
  char buf[8192];
  while (!stop) {
    if (!WaitFor(fd, -1)) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "remove@<devpath>\0KEY=value\0...": one hid device per collection group.
    std::string action, devpath, subsystem, hidId;
    for (ssize_t i = 0; i < n;) {
      std::string field(buf + i);
      i += static_cast<ssize_t>(field.size()) + 1;
      auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "ACTION") action = value;
      if (key == "DEVPATH") devpath = value;
      if (key == "SUBSYSTEM") subsystem = value;
      if (key == "HID_ID") hidId = value;
    }
    unsigned bus = 0, vid = 0, pid = 0;
    if (action != "remove" || subsystem != "hid" || std::sscanf(hidId.c_str(), "%x:%x:%x", &bus, &vid, &pid) != 3) {
      continue;
    }
    char name[64];
    std::snprintf(name, sizeof name, "\\\\?\\HID#VID_%04X&PID_%04X#", vid & 0xFFFF, pid & 0xFFFF);
    Deliver(name + devpath);
  }
  ::close(fd);
}

RemovalWatch::RemovalWatch(RemovalHandler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  State* s = state_.get();
  if (::pipe2(s->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) s->stopPipe[0] = s->stopPipe[1] = -1;
  s->thread = std::thread([s] { s->Run(); });
}

RemovalWatch::~RemovalWatch() {
  state_->stop = true;
  const char wake = 1;
  if (state_->stopPipe[1] >= 0) (void)!::write(state_->stopPipe[1], &wake, 1);
  if (state_->thread.joinable()) state_->thread.join();
  for (int fd : state_->stopPipe) {
    if (fd >= 0) ::close(fd);
  }
}

bool RemovalWatch::Listening() const { return state_->listening; }

}  // namespace platform::device_notify
