// The test mainboard on a unix-domain socket, served by one poll() thread.
#include "support/fake_mainboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace testing_support {

namespace {

// An accepted socket starts Fresh. A granted 'O' makes it a Device bound to one collection path,
// and an 'N' makes it a Watcher that receives notices; no request turns it back to Fresh.
enum class Role { Fresh, Device, Watcher };

struct Connection {
  int fd = -1;
  Role role = Role::Fresh;
  std::string path;  // Device: the collection it opened
  // Received bytes that do not yet make a whole frame. A stream socket may split or join frames,
  // so the rest waits here for the next recv.
  std::string in;
};

// The length goes high byte first and counts the type byte but not itself: type 'o' with a
// one-byte payload of 0 becomes 00 00 00 02 6F 00.
std::string Frame(char type, const std::string& payload) {
  std::uint32_t n = static_cast<std::uint32_t>(payload.size() + 1);
  std::string f;
  f += static_cast<char>(n >> 24);
  f += static_cast<char>(n >> 16);
  f += static_cast<char>(n >> 8);
  f += static_cast<char>(n);
  f += type;
  f += payload;
  return f;
}

// High byte first: 0x28E1 goes out as 28 E1.
void U16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// The length prefix has 16 bits, so s must be shorter than 65536 bytes.
void Text(std::string& out, const std::string& s) {
  U16(out, static_cast<std::uint16_t>(s.size()));
  out += s;
}

// Blocking send of a whole frame (test sockets are local and drained).
void SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // Without MSG_NOSIGNAL, a peer that has closed its end would kill the test process with
    // SIGPIPE; with it the send fails and the loop ends below.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      // The rest of the frame is given up. The connection stays in the map, so callers may go on
      // iterating over it; the serving thread drops it when its recv reports the end.
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Shared by the test's threads and the serving thread. The mutex guards the device lists,
// connections, writes and the enumeration count; stop is atomic because Serve reads it without the
// mutex. The condition variable is notified when a write is recorded, a connection takes a role or
// one is dropped, which is what the WaitFor methods watch.
struct FakeMainboard::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string dir;
  std::string socketPath;
  int listener = -1;
  // A pipe that interrupts poll(). Both ends are non-blocking, so a full pipe cannot stall Wake
  // and the draining read in Serve ends once it is empty.
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::vector<Device> devices;
  // Runs parallel to devices, as does refused. Entries are never removed, so an index from
  // AddDevice stays valid.
  std::vector<bool> plugged;
  std::vector<bool> refused;
  std::map<int, Connection> connections;  // by fd
  std::vector<Written> writes;
  int enumerations = 0;

  void Wake() {
    char c = 1;
    if (::write(wake[1], &c, 1) < 0) {
      // The pipe is full: the thread is awake already.
    }
  }

  // Caller holds mutex. The shutdown makes the peer see the end at once: a
  // close alone waits for the serving thread's poll() to let go of the socket.
  void Drop(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // This invalidates iterators and references to the entry. A loop over connections must
    // therefore collect its fds first, as Unplug does.
    connections.erase(fd);
    changed.notify_all();
  }

  // Caller holds mutex. A device notice (event, device type, interface name)
  // to every subscribed watcher.
  void Notice(std::uint16_t event, std::uint16_t type, const std::string& name) {
    std::string p;
    U16(p, event);
    U16(p, type);
    p += name;
    for (auto& [fd, c] : connections) {
      if (c.role == Role::Watcher) SendAll(fd, Frame('D', p));
    }
  }

  // Caller holds mutex. With forOpen a refused device counts as absent, while ListPayload does not
  // look at refused; that is how a device can be listed and still fail to open.
  bool PathPlugged(const std::string& path, bool forOpen) const {
    for (std::size_t d = 0; d < devices.size(); ++d) {
      if (!plugged[d] || (forOpen && refused[d])) continue;
      for (const auto& c : devices[d].collections) {
        if (c.path == path) return true;
      }
    }
    return false;
  }

  // Caller holds mutex. There is one entry per collection, not per device: a mainboard with TV and
  // touch gives a count of 2 and repeats its ids and strings. The count stands in front but is
  // known only at the end, so the body is built apart.
  std::string ListPayload() const {
    std::string body;
    std::uint16_t count = 0;
    for (std::size_t d = 0; d < devices.size(); ++d) {
      if (!plugged[d]) continue;
      for (const auto& c : devices[d].collections) {
        ++count;
        U16(body, devices[d].vendorId);
        U16(body, devices[d].productId);
        U16(body, c.usagePage);
        U16(body, c.usage);
        U16(body, devices[d].releaseNumber);
        Text(body, c.path);
        Text(body, devices[d].productString);
        Text(body, devices[d].serialNumber);
      }
    }
    std::string payload;
    U16(payload, count);
    return payload + body;
  }

  // Caller holds mutex.
  void Handle(Connection& c, char type, const std::string& payload) {
    switch (type) {
      case 'E':
        ++enumerations;
        SendAll(c.fd, Frame('L', ListPayload()));
        break;
      case 'O': {
        // An open needs a Fresh connection, so a second 'O' after a granted one is refused. After
        // a refusal the connection stays Fresh and may ask again.
        bool ok = c.role == Role::Fresh && PathPlugged(payload, true);
        // The count-and-character constructor is needed: a string made from the literal "\0" would
        // be empty and the reply would lose its status byte.
        SendAll(c.fd, Frame('o', std::string(1, ok ? '\0' : '\1')));
        if (ok) {
          // The role changes after the reply is sent, but under the same hold of the mutex, so
          // SendInput cannot put a report in front of the 'o' reply.
          c.role = Role::Device;
          c.path = payload;
          changed.notify_all();
        }
        break;
      }
      case 'W':
        // Only an opened connection has a path to record, so a write from any other role is
        // ignored. No reply is sent in either case.
        if (c.role == Role::Device) {
          writes.push_back(Written{c.path, std::vector<std::uint8_t>(payload.begin(), payload.end())});
          changed.notify_all();
        }
        break;
      case 'N':
        c.role = Role::Watcher;
        changed.notify_all();
        break;
      default: break;
    }
  }

  void Serve() {
    while (!stop) {
      // Rebuilt on each pass, because accepts and drops change the set. Slot 0 is the listener,
      // slot 1 the wake pipe, and connections follow from slot 2.
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> g(mutex);
        fds.push_back({listener, POLLIN, 0});
        fds.push_back({wake[0], POLLIN, 0});
        for (auto& [fd, c] : connections) fds.push_back({fd, POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 100);
      // The mutex is free during poll(), so that test threads can work meanwhile; the connections
      // may therefore differ from the snapshot in fds.
      std::lock_guard<std::mutex> g(mutex);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections[fd] = Connection{fd, Role::Fresh, {}, {}};
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // Unplug may have dropped this connection since the snapshot was taken.
        auto it = connections.find(fds[i].fd);
        if (it == connections.end()) continue;
        char buf[4096];
        // This must not block while the mutex is held. If Unplug closed an fd and the accept above
        // got the same number, revents belongs to the old socket and the new one may have nothing
        // to read.
        ssize_t n = ::recv(it->first, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          Drop(it->first);
          continue;
        }
        Connection& c = it->second;
        c.in.append(buf, static_cast<std::size_t>(n));
        // One recv may bring several frames, so whole ones are handled until too few bytes remain.
        while (c.in.size() >= 4) {
          const auto* b = reinterpret_cast<const unsigned char*>(c.in.data());
          std::uint32_t len = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
          if (c.in.size() < 4 + static_cast<std::size_t>(len) || len == 0) break;
          char type = c.in[4];
          std::string payload = c.in.substr(5, len - 1);
          // A length of 3 means 7 bytes in all: 4 of length, the type at index 4 and 2 of payload
          // from index 5. Handle never drops a connection, so c stays valid for the next turn.
          c.in.erase(0, 4 + len);
          Handle(c, type, payload);
        }
      }
    }
  }
};

// The paths are fixed, so two devices made here share them unless the caller changes them; opens,
// Unplug and SendInput match by path alone.
FakeMainboard::Device FakeMainboard::Mainboard(std::uint16_t vendorId, std::uint16_t productId, bool withTouch) {
  Device d;
  d.vendorId = vendorId;
  d.productId = productId;
  char vid[80];
  std::snprintf(vid, sizeof vid, "\\\\?\\HID#VID_%04X&PID_%04X&MI_00", vendorId, productId);
  d.collections.push_back({0xFFF0, 0x01, "sim/tv", std::string(vid) + "&Col01#7&1a2b&0&0000"});
  if (withTouch) d.collections.push_back({0xFF00, 0xA1, "sim/touch", std::string(vid) + "&Col02#7&1a2b&0&0001"});
  return d;
}

// The socket listens before its path is published in VARNEL_HID_SIM, so an early client waits in
// the backlog until Serve accepts it. The thread starts last because it uses the listener and the
// pipe.
FakeMainboard::FakeMainboard() : state_(std::make_unique<State>()) {
  std::random_device rd;
  state_->dir = (std::filesystem::temp_directory_path() / ("varnel-hid-" + std::to_string(rd()))).string();
  std::filesystem::create_directories(state_->dir);
  state_->socketPath = state_->dir + "/hid.sock";
  state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit in sun_path with its terminator, or the bound name would differ from the one
  // in VARNEL_HID_SIM.
  std::strncpy(addr.sun_path, state_->socketPath.c_str(), sizeof addr.sun_path - 1);
  ::bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(state_->listener, 16);
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  ::setenv("VARNEL_HID_SIM", state_->socketPath.c_str(), 1);
  // The State lives on the heap and the destructor joins the thread before freeing it, so this
  // plain pointer outlasts its use.
  State* s = state_.get();
  s->thread = std::thread([s] { s->Serve(); });
}

// The thread is joined before any descriptor is closed; after that nothing else serves the
// connections, so no lock is taken.
FakeMainboard::~FakeMainboard() {
  state_->stop = true;
  state_->Wake();
  state_->thread.join();
  ::unsetenv("VARNEL_HID_SIM");
  for (auto& [fd, c] : state_->connections) ::close(fd);
  ::close(state_->listener);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
  std::error_code ec;
  std::filesystem::remove_all(state_->dir, ec);
}

bool FakeMainboard::Available() { return true; }

// Sends no notice, unlike Plug; a client sees the device at its next enumeration.
std::size_t FakeMainboard::AddDevice(const Device& device) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->devices.push_back(device);
  state_->plugged.push_back(true);
  state_->refused.push_back(false);
  return state_->devices.size() - 1;
}

// The index must come from AddDevice; it is not checked.
void FakeMainboard::Unplug(std::size_t device) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->plugged[device] = false;
  const Device& d = state_->devices[device];
  // Collected first, since Drop erases from the map being walked.
  std::vector<int> gone;
  for (auto& [fd, c] : state_->connections) {
    if (c.role != Role::Device) continue;
    for (const auto& col : d.collections) {
      if (col.path == c.path) gone.push_back(fd);
    }
  }
  for (int fd : gone) state_->Drop(fd);
  for (const auto& col : d.collections) state_->Notice(0x8004, 5, col.interfaceName);
  // Gets poll() to let go of the sockets just closed, without waiting out its 100 ms.
  state_->Wake();
}

// Connections closed by Unplug do not come back; the client has to open the path again.
void FakeMainboard::Plug(std::size_t device) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->plugged[device] = true;
  for (const auto& col : state_->devices[device].collections) state_->Notice(0x8000, 5, col.interfaceName);
}

// Affects later opens only; connections already open stay.
void FakeMainboard::RefuseOpens(std::size_t device, bool refuse) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->refused[device] = refuse;
}

void FakeMainboard::SendNotice(std::uint16_t event, std::uint16_t type, const std::string& name) {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->Notice(event, type, name);
}

int FakeMainboard::SendInput(const std::string& path, const std::vector<std::uint8_t>& report) {
  std::lock_guard<std::mutex> g(state_->mutex);
  int n = 0;
  std::string frame = Frame('R', std::string(report.begin(), report.end()));
  for (auto& [fd, c] : state_->connections) {
    if (c.role == Role::Device && c.path == path) {
      SendAll(fd, frame);
      ++n;
    }
  }
  return n;
}

std::vector<FakeMainboard::Written> FakeMainboard::Writes() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->writes;
}

std::vector<FakeMainboard::Written> FakeMainboard::WritesTo(const std::string& path) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  std::vector<Written> out;
  for (const auto& w : state_->writes) {
    if (w.path == path) out.push_back(w);
  }
  return out;
}

void FakeMainboard::ClearWrites() {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->writes.clear();
}

bool FakeMainboard::WaitForWrites(const std::string& path, std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The condition is tested before the first wait, so earlier writes count too; call ClearWrites
  // first to wait for new ones.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    std::size_t n = 0;
    for (const auto& w : state_->writes) n += w.path == path ? 1 : 0;
    return n >= count;
  });
}

int FakeMainboard::OpenConnections(const std::string& path) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  int n = 0;
  for (const auto& [fd, c] : state_->connections) n += (c.role == Role::Device && c.path == path) ? 1 : 0;
  return n;
}

bool FakeMainboard::WaitForOpen(const std::string& path, int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int n = 0;
    for (const auto& [fd, c] : state_->connections) n += (c.role == Role::Device && c.path == path) ? 1 : 0;
    // An exact match, unlike WaitForWrites, so a count of 0 waits until the path is closed.
    return n == count;
  });
}

bool FakeMainboard::WaitForSubscriber(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& [fd, c] : state_->connections) {
      if (c.role == Role::Watcher) return true;
    }
    return false;
  });
}

int FakeMainboard::Enumerations() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->enumerations;
}

std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
  std::vector<std::uint8_t> r(head);
  // Also cuts a head longer than 64 bytes.
  r.resize(64, 0);
  return r;
}

}  // namespace testing_support
