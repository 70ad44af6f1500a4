// The fake hidapi: the C functions the platform backends call, over an in-memory bus.
#include "hidapi/fake_hidapi.h"

#include <hidapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>

// hidapi declares the handle type and leaves it to each backend; this is the fake's.
struct hid_device_ {
  // Numbered from 1 in order of opening since the last Reset; 0 in an event means no handle was
  // involved.
  int id = 0;
  std::string path;
  bool nonblocking = false;
  bool closed = false;
  // Set by Unplug and never taken back: every later read or write on this handle returns -1, but
  // the handle still has to be closed.
  bool gone = false;
  // The overlapped read: in flight between calls, owned by the thread that issued it.
  bool readPending = false;
  // Stays true once a read has completed, so hid_close can still compare threads when nothing is
  // pending.
  bool readEverIssued = false;
  std::thread::id reader;
  std::deque<std::vector<std::uint8_t>> inputs;  // reports the driver holds for this handle
  // Guarded by the bus mutex like the other fields; above 1 means that calls overlap.
  int callsInside = 0;
};

namespace fake_hidapi {

namespace {

struct Bus {
  std::mutex mutex;
  std::condition_variable changed;  // an input report came, or a device left
  std::vector<Collection> collections;
  // Paths stay here until Reset, so adding a collection again under the same path does not bring
  // it back.
  std::vector<std::string> unplugged;
  // Handles are never freed before Reset: a handle the service still uses
  // after closing it must not make the test process unsound.
  std::vector<std::unique_ptr<hid_device>> handles;
  std::vector<Event> events;
  std::vector<std::string> violations;
};

Bus& TheBus() {
  static Bus bus;
  return bus;
}

std::string ThreadName(std::thread::id id) {
  std::ostringstream s;
  s << id;
  return s.str();
}

// Caller holds the bus mutex.
void Record(Bus& bus, EventKind kind, const hid_device* dev, std::vector<std::uint8_t> bytes = {}) {
  Event e{kind, dev != nullptr ? dev->path : std::string(), dev != nullptr ? dev->id : 0, std::this_thread::get_id(),
          std::chrono::steady_clock::now(), std::move(bytes)};
  bus.events.push_back(std::move(e));
}

// The caller holds the bus mutex and passes a non-null handle. The breach is only noted and the
// call goes on; the test reads the list afterwards through Violations.
void Violation(Bus& bus, const hid_device* dev, const std::string& what) {
  bus.violations.push_back("handle " + std::to_string(dev->id) + " of " + dev->path + ": " + what);
}

bool Unplugged(const Bus& bus, const std::string& path) {
  for (const auto& p : bus.unplugged) {
    if (p == path) return true;
  }
  return false;
}

// Allocated with calloc because hid_free_enumeration releases it with free; the extra zeroed
// element is the terminator.
wchar_t* WideCopy(const std::string& s) {
  auto* w = static_cast<wchar_t*>(std::calloc(s.size() + 1, sizeof(wchar_t)));
  // Each byte becomes one character, with no UTF-8 decoding. The step through unsigned char keeps
  // 0xE9 as 0xE9; where char is signed, a direct cast would extend the sign.
  for (std::size_t i = 0; i < s.size(); ++i) w[i] = static_cast<wchar_t>(static_cast<unsigned char>(s[i]));
  return w;
}

char* TextCopy(const std::string& s) {
  auto* c = static_cast<char*>(std::calloc(s.size() + 1, 1));
  std::memcpy(c, s.data(), s.size());
  return c;
}

// One call on a handle. Two threads inside calls of one handle at once is a
// violation: the service must serialise every use of a handle. The lock is
// let go in the middle of the call, as a real transfer takes its time, so
// that an overlap has room to show.
class HandleCall {
 public:
  // After a normal return the lock is held again, so the rest of the calling hid_ function runs
  // under the bus mutex and must not lock it itself.
  HandleCall(hid_device* dev, const char* name) : bus_(TheBus()), dev_(dev), lock_(bus_.mutex) {
    if (dev_->closed) {
      Violation(bus_, dev_, std::string(name) + " after hid_close");
      usable_ = false;
      return;
    }
    // If thread A is in the gap below with the count at 1, thread B raises it to 2 and the
    // violation carries the name of B's call.
    if (++dev_->callsInside > 1) Violation(bus_, dev_, std::string(name) + " while another thread is inside a call");
    lock_.unlock();
    std::this_thread::yield();
    lock_.lock();
  }
  ~HandleCall() {
    // The destructor's body runs before lock_ is destroyed, so the count still drops under the
    // mutex. A call refused on a closed handle never raised it.
    if (usable_) --dev_->callsInside;
  }
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;

  bool usable() const { return usable_; }
  Bus& bus() { return bus_; }
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  Bus& bus_;
  hid_device* dev_;
  // Must stay declared after bus_, since members are initialised in that order and this one locks
  // bus_.mutex.
  std::unique_lock<std::mutex> lock_;
  bool usable_ = true;
};

// The overlapped read of one hid_read or hid_read_timeout: issued if none is
// in flight, then collected if its report (or the device's end) has come.
// -2 when it is still in flight. Caller holds the bus mutex.
int ReadOnce(Bus& bus, hid_device* dev, unsigned char* data, size_t length) {
  if (!dev->readPending) {
    // ReadFile into the handle's own buffer, with the handle's OVERLAPPED.
    dev->readPending = true;
    dev->readEverIssued = true;
    dev->reader = std::this_thread::get_id();
    Record(bus, EventKind::ReadIssued, dev);
  }
  if (dev->gone) {
    dev->readPending = false;
    Record(bus, EventKind::ReadFailed, dev);
    return -1;
  }
  if (dev->inputs.empty()) return -2;
  std::vector<std::uint8_t> report = std::move(dev->inputs.front());
  dev->inputs.pop_front();
  dev->readPending = false;
  std::size_t n = report.size() < length ? report.size() : length;
  std::memcpy(data, report.data(), n);
  Record(bus, EventKind::ReadCompleted, dev, std::move(report));
  return static_cast<int>(n);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, EventKind kind) {
  switch (kind) {
    case EventKind::Enumerate: return out << "Enumerate";
    case EventKind::Open: return out << "Open";
    case EventKind::ReadIssued: return out << "ReadIssued";
    case EventKind::ReadCompleted: return out << "ReadCompleted";
    case EventKind::ReadFailed: return out << "ReadFailed";
    case EventKind::ReadCancelled: return out << "ReadCancelled";
    case EventKind::Write: return out << "Write";
    case EventKind::Close: return out << "Close";
  }
  return out << "?";
}

// Destroys the handle objects, so pointers from hid_open_path dangle afterwards: close the
// channels first, as the fixture does.
void Reset() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  bus.collections.clear();
  bus.unplugged.clear();
  bus.handles.clear();
  bus.events.clear();
  bus.violations.clear();
}

void AddCollection(const Collection& collection) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  bus.collections.push_back(collection);
}

int Input(const std::string& path, const std::vector<std::uint8_t>& report) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  int n = 0;
  for (auto& h : bus.handles) {
    if (h->path == path && !h->closed && !h->gone) {
      h->inputs.push_back(report);
      ++n;
    }
  }
  bus.changed.notify_all();
  return n;
}

void Unplug(const std::string& path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  bus.unplugged.push_back(path);
  for (auto& h : bus.handles) {
    if (h->path == path) h->gone = true;
  }
  bus.changed.notify_all();
}

std::vector<Event> Events() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  return bus.events;
}

std::vector<Event> EventsOf(EventKind kind, const std::string& path) {
  std::vector<Event> out;
  // Events returns a copy taken under the lock, so moving elements out of it leaves the bus's own
  // record intact.
  for (auto& e : Events()) {
    if (e.kind == kind && e.path == path) out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> Violations() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  return bus.violations;
}

int OpenHandles(const std::string& path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  int n = 0;
  for (const auto& h : bus.handles) n += h->path == path && !h->closed ? 1 : 0;
  return n;
}

int ReadsInFlight(const std::string& path) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  int n = 0;
  // An unplugged handle still counts until its next hid_read reports the failure or it is closed.
  for (const auto& h : bus.handles) n += h->path == path && !h->closed && h->readPending ? 1 : 0;
  return n;
}

}  // namespace fake_hidapi

using fake_hidapi::EventKind;

extern "C" {

// Both filter arguments are ignored: every collection still plugged in is listed, in the order
// added. The caller owns the list and returns it to hid_free_enumeration; an empty bus gives null.
struct hid_device_info* HID_API_CALL hid_enumerate(unsigned short, unsigned short) {
  auto& bus = fake_hidapi::TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  fake_hidapi::Record(bus, EventKind::Enumerate, nullptr);
  hid_device_info* first = nullptr;
  // Points at the link to fill next, so the first entry needs no special case.
  hid_device_info** next = &first;
  for (const auto& c : bus.collections) {
    if (fake_hidapi::Unplugged(bus, c.path)) continue;
    auto* d = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    d->path = fake_hidapi::TextCopy(c.path);
    d->vendor_id = c.vendorId;
    d->product_id = c.productId;
    d->usage_page = c.usagePage;
    d->usage = c.usage;
    d->release_number = c.releaseNumber;
    d->product_string = fake_hidapi::WideCopy(c.productString);
    d->serial_number = fake_hidapi::WideCopy(c.serialNumber);
    d->manufacturer_string = fake_hidapi::WideCopy("");
    *next = d;
    next = &d->next;
  }
  return first;
}

void HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->product_string);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs);
    devs = next;
  }
}

hid_device* HID_API_CALL hid_open_path(const char* path) {
  auto& bus = fake_hidapi::TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  bool listed = false;
  for (const auto& c : bus.collections) listed = listed || c.path == path;
  // A refused open leaves no event and creates no handle.
  if (!listed || fake_hidapi::Unplugged(bus, path)) return nullptr;
  bus.handles.push_back(std::make_unique<hid_device>());
  hid_device* dev = bus.handles.back().get();
  // Taken after the push, so the first handle gets 1. Handles are not removed before Reset, so
  // numbers do not repeat.
  dev->id = static_cast<int>(bus.handles.size());
  dev->path = path;
  fake_hidapi::Record(bus, EventKind::Open, dev);
  return dev;
}

int HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  fake_hidapi::HandleCall call(dev, "hid_set_nonblocking");
  if (!call.usable()) return -1;
  dev->nonblocking = nonblock != 0;
  return 0;
}

int HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
  fake_hidapi::HandleCall call(dev, "hid_read");
  if (!call.usable()) return -1;
  auto& bus = call.bus();
  if (!dev->nonblocking) fake_hidapi::Violation(bus, dev, "a blocking read would wait for ever");
  const int n = fake_hidapi::ReadOnce(bus, dev, data, length);
  return n == -2 ? 0 : n;  // nothing yet: the read stays in flight
}

// As hidapi's Windows backend: WaitForSingleObject on the read's event for
// the time given, whatever the blocking mode; when it runs out the read stays
// in flight and 0 is returned. The handle counts as in use while it waits.
int HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  fake_hidapi::HandleCall call(dev, "hid_read_timeout");
  if (!call.usable()) return -1;
  auto& bus = call.bus();
  if (milliseconds < 0) fake_hidapi::Violation(bus, dev, "a read without a timeout would wait for ever");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    const int n = fake_hidapi::ReadOnce(bus, dev, data, length);
    if (n != -2) return n;
    if (bus.changed.wait_until(call.lock(), deadline) == std::cv_status::timeout) {
      const int last = fake_hidapi::ReadOnce(bus, dev, data, length);
      return last == -2 ? 0 : last;
    }
  }
}

int HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  fake_hidapi::HandleCall call(dev, "hid_write");
  if (!call.usable() || dev->gone) return -1;
  fake_hidapi::Record(call.bus(), EventKind::Write, dev, std::vector<std::uint8_t>(data, data + length));
  return static_cast<int>(length);
}

void HID_API_CALL hid_close(hid_device* dev) {
  if (dev == nullptr) return;
  auto& bus = fake_hidapi::TheBus();
  std::lock_guard<std::mutex> guard(bus.mutex);
  if (dev->closed) {
    fake_hidapi::Violation(bus, dev, "hid_close of a closed handle");
    return;
  }
  // hid_close needs the mutex too, so it can meet a count above 0 only in the gap where HandleCall
  // lets the lock go.
  if (dev->callsInside > 0) fake_hidapi::Violation(bus, dev, "hid_close while another thread is inside a call");
  const auto self = std::this_thread::get_id();
  // CancelIo: only the calling thread's I/O.
  if (dev->readPending && dev->reader == self) {
    dev->readPending = false;
    fake_hidapi::Record(bus, EventKind::ReadCancelled, dev);
  }
  if (dev->readPending) {
    // A read still pending here was issued by another thread, because the calling thread's own was
    // cancelled just above.
    fake_hidapi::Violation(bus, dev,
                           "freed on thread " + fake_hidapi::ThreadName(self) + " while its read, issued by thread " +
                               fake_hidapi::ThreadName(dev->reader) + ", is in flight (use after free)");
  } else if (dev->readEverIssued && dev->reader != self) {
    fake_hidapi::Violation(bus, dev,
                           "closed on thread " + fake_hidapi::ThreadName(self) + ", not on thread " +
                               fake_hidapi::ThreadName(dev->reader) + ", which issued its reads");
  }
  // The object itself stays allocated, which lets HandleCall recognise a later use and report it.
  dev->closed = true;
  fake_hidapi::Record(bus, EventKind::Close, dev);
}

const wchar_t* HID_API_CALL hid_error(hid_device*) { return L"fake hidapi: the device has gone"; }

}  // extern "C"
