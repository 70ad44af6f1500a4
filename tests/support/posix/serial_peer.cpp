// The pty master as the peer of a serial port under test.
#include "support/serial_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/wait_until.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The pty master is kept as the header's handle-sized integer.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Maps termios speed codes to plain rates, both ways. LineState leaves its default baud for a
// speed not listed here, and SetLineState refuses such a rate.
const std::pair<speed_t, unsigned> kBauds[] = {{B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                                              {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};

// Never negative, because poll() takes a negative timeout as no limit.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool SerialPeer::Available() { return true; }

SerialPeer::SerialPeer() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  master_ = master;
  // The device side cannot be opened until the master has been granted and unlocked.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("posix_openpt failed");
  }
  char name[128] = {};
  if (::ptsname_r(Fd(master_), name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
  devicePath_ = name;
  // Raw from the start, so that nothing written before the port is
  // configured is echoed or translated.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Closed again after the setup, so that DeviceOpen sees only the port under test. The settings
  // last because the master keeps the pty alive.
  if (slave >= 0) {
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
  }
  ::fcntl(Fd(master_), F_SETFL, ::fcntl(Fd(master_), F_GETFL) | O_NONBLOCK);
}

SerialPeer::~SerialPeer() {
  if (master_ >= 0) ::close(Fd(master_));
}

// The master is non-blocking, so a full buffer gives EAGAIN and the loop waits for room in 10 ms
// steps. The 10 seconds cover the whole call and are checked only when no byte was taken. After
// false, part of the bytes may already have been sent.
bool SerialPeer::Write(const std::string& bytes) {
  std::size_t done = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (done < bytes.size()) {
    ssize_t n = ::write(Fd(master_), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() > deadline) return false;
    pollfd p{Fd(master_), POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return true;
}

// May return more than want, since each read takes what is there: with want 1 and 10 bytes
// waiting, all 10 can come back. At the timeout it returns what it has, possibly nothing. A
// timeout of 0 still collects bytes already waiting.
std::string SerialPeer::Read(std::size_t want, int timeoutMs) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (got.size() < want) {
    ssize_t n = ::read(Fd(master_), buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A failed read is not final: with the device side closed it fails too, and the port may be
    // opened again before the deadline.
    int left = RemainingMs(deadline);
    if (left == 0) break;
    pollfd p{Fd(master_), POLLIN, 0};
    ::poll(&p, 1, left < 10 ? left : 10);
    if ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) {
      // Nobody holds the device side: nothing can come; do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}

// The largest size_t is never reached, so Read goes on until the time is up.
std::string SerialPeer::ReadFor(int ms) { return Read(static_cast<std::size_t>(-1), ms); }

bool SerialPeer::DeviceOpen() {
  pollfd p{Fd(master_), POLLIN, 0};
  ::poll(&p, 1, 0);
  // The kernel reports POLLHUP on the master while no descriptor of the device side is open.
  return (p.revents & POLLHUP) == 0;
}

PeerLineState SerialPeer::LineState() {
  // Linux keeps one termios for both sides of a pty.
  termios t{};
  PeerLineState state;
  if (::tcgetattr(Fd(master_), &t) != 0) return state;
  for (const auto& b : kBauds) {
    if (::cfgetospeed(&t) == b.first) state.baud = b.second;
  }
  // CSIZE is a field of several bits, not a flag, so the masked value is compared whole.
  switch (t.c_cflag & CSIZE) {
    case CS5: state.dataBits = 5; break;
    case CS6: state.dataBits = 6; break;
    case CS7: state.dataBits = 7; break;
    default: state.dataBits = 8; break;
  }
  // PARODD has a meaning only while PARENB is set, so PARENB is tested first.
  state.parity = (t.c_cflag & PARENB) == 0 ? 'N' : ((t.c_cflag & PARODD) != 0 ? 'O' : 'E');
  state.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  state.xonOutput = (t.c_iflag & IXON) != 0;
  state.xonInput = (t.c_iflag & IXOFF) != 0;
  state.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  return state;
}

bool SerialPeer::SetLineState(const PeerLineState& state) {
  termios t{};
  if (::tcgetattr(Fd(master_), &t) != 0) return false;
  // B0 stands for "not found"; it is not in kBauds.
  speed_t speed = B0;
  for (const auto& b : kBauds) {
    if (b.second == state.baud) speed = b.first;
  }
  if (speed == B0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  if (state.dataBits < 5 || state.dataBits > 8) return false;
  // 5 data bits is index 0, so 7 gives sizes[2], which is CS7. The range check above keeps the
  // index within the array.
  t.c_cflag |= sizes[state.dataBits - 5];
  if (state.parity == 'E') t.c_cflag |= PARENB;
  if (state.parity == 'O') t.c_cflag |= PARENB | PARODD;
  if (state.stopBits == 2) t.c_cflag |= CSTOPB;
  if (state.rtsCts) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (state.xonOutput) t.c_iflag |= IXON;
  if (state.xonInput) t.c_iflag |= IXOFF;
  // Until tcsetattr only the local copy has changed, so every earlier return of false leaves the
  // line as it was.
  return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0 && ::tcsetattr(Fd(master_), TCSANOW, &t) == 0;
}

bool SerialPeer::WaitHangUp(int timeoutMs) {
  return WaitUntil([this] { return !DeviceOpen(); }, timeoutMs);
}

}  // namespace testing_support
