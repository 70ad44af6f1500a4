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

#include "support/wait_until.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool SerialPeer::Available() { return true; }

SerialPeer::SerialPeer() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("posix_openpt failed");
  }
  char name[128] = {};
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
  devicePath_ = name;
  // Raw from the start, so that nothing written before the port is
  // configured is echoed or translated.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

SerialPeer::~SerialPeer() {
  if (master_ >= 0) ::close(master_);
}

bool SerialPeer::Write(const std::string& bytes) {
  std::size_t done = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() > deadline) return false;
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return true;
}

std::string SerialPeer::Read(std::size_t want, int timeoutMs) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (got.size() < want) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    int left = RemainingMs(deadline);
    if (left == 0) break;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, left < 10 ? left : 10);
    if ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) {
      // Nobody holds the device side: nothing can come; do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}

std::string SerialPeer::ReadFor(int ms) { return Read(static_cast<std::size_t>(-1), ms); }

bool SerialPeer::DeviceOpen() {
  pollfd p{master_, POLLIN, 0};
  ::poll(&p, 1, 0);
  return (p.revents & POLLHUP) == 0;
}

bool SerialPeer::WaitHangUp(int timeoutMs) {
  return WaitUntil([this] { return !DeviceOpen(); }, timeoutMs);
}

}  // namespace testing_support
