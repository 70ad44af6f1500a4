// Serial ports on Linux: termios on ttys and ptys, non-blocking reads and a
// poll() wait that an eventfd can end.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/pc_root.h"

namespace platform::serial {

namespace {

struct BaudEntry {
  std::uint32_t rate;
  speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::uint32_t RateOf(speed_t speed) {
  for (const auto& b : kBauds) {
    if (b.speed == speed) return b.rate;
  }
  return 0;
}

bool SpeedOf(std::uint32_t rate, speed_t& speed) {
  for (const auto& b : kBauds) {
    if (b.rate == rate) {
      speed = b.speed;
      return true;
    }
  }
  return false;
}

void Signal(int fd) {
  std::uint64_t one = 1;
  ssize_t n = ::write(fd, &one, sizeof one);
  (void)n;  // a counter already at its maximum is signalled already
}

void Drain(int fd) {
  std::uint64_t value = 0;
  ssize_t n = ::read(fd, &value, sizeof value);
  (void)n;  // EAGAIN: nothing was signalled
}

base::Error Errno(const char* operation) { return posix::ErrnoError(operation, errno); }

}  // namespace

struct Device::Impl {
  int fd = -1;
  int waitWake = -1;   // ends a WaitEvent: SetEventMask and InterruptWait
  int writeWake = -1;  // ends a blocked Write: Purge with kPurgeTxAbort
  std::atomic<std::uint32_t> mask{0};
  std::atomic<bool> interrupted{false};

  void CloseAll() {
    for (int* f : {&waitWake, &writeWake, &fd}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
  }
};

Device::Device() : impl_(std::make_unique<Impl>()) {}

Device::~Device() { impl_->CloseAll(); }

base::Result<void> Device::Open(const std::string& name) {
  if (impl_->fd >= 0) return base::MakeError(base::ErrorKind::InvalidArgument, "open", "already open");
  std::string path = DevicePath(name);
  // Non-blocking: reads return at once with what is buffered, as the
  // service's time-outs ask; the wait for data is the poll() in WaitEvent.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno("open");
  impl_->fd = fd;
  // No sharing, as a COM port opened with share mode 0.
  if (::isatty(fd) == 1) ::ioctl(fd, TIOCEXCL);
  impl_->waitWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->waitWake < 0) {
    auto e = Errno("eventfd");
    impl_->CloseAll();
    return e;
  }
  impl_->writeWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->writeWake < 0) {
    auto e = Errno("eventfd");
    impl_->CloseAll();
    return e;
  }
  impl_->interrupted = false;
  impl_->mask = 0;
  return base::Ok();
}

bool Device::IsOpen() const { return impl_->fd >= 0; }

base::Result<LineSettings> Device::GetState() {
  termios t{};
  if (::tcgetattr(impl_->fd, &t) != 0) return Errno("tcgetattr");
  LineSettings s;
  s.baudRate = RateOf(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  s.parity = (t.c_cflag & PARENB) == 0 ? 0 : ((t.c_cflag & PARODD) != 0 ? 1 : 2);
  s.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
  s.parityCheck = (t.c_iflag & INPCK) != 0 ? 1 : 0;
  s.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0 ? 1 : 0;
  s.rtsControl = (t.c_cflag & CRTSCTS) != 0 ? 2 : 1;  // handshake, or enabled
  s.dtrControl = 1;
  s.outX = (t.c_iflag & IXON) != 0 ? 1 : 0;
  s.inX = (t.c_iflag & IXOFF) != 0 ? 1 : 0;
  s.xonChar = static_cast<char>(t.c_cc[VSTART]);
  s.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return s;
}

base::Result<void> Device::SetState(const LineSettings& settings) {
  termios t{};
  if (::tcgetattr(impl_->fd, &t) != 0) return Errno("tcgetattr");
  speed_t speed = B0;
  if (!SpeedOf(settings.baudRate, speed)) return posix::ErrnoError("cfsetspeed", EINVAL);
  // Raw bytes both ways: frames carry any byte, so no echo, no line editing,
  // no CR/LF translation and no XON/XOFF characters taken out of the stream.
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (settings.byteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (settings.parity == 1) t.c_cflag |= PARENB | PARODD;
  if (settings.parity == 2) t.c_cflag |= PARENB;
  if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  if (settings.parityCheck != 0 && settings.parity != 0) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return Errno("cfsetspeed");
  if (::tcsetattr(impl_->fd, TCSANOW, &t) != 0) return Errno("tcsetattr");
  return base::Ok();
}

base::Result<void> Device::SetTimeouts(const Timeouts&) {
  if (impl_->fd < 0) return posix::ErrnoError("SetCommTimeouts", EBADF);
  return base::Ok();
}

base::Result<Properties> Device::GetProperties() {
  if (impl_->fd < 0) return posix::ErrnoError("GetCommProperties", EBADF);
  return Properties{};
}

base::Result<void> Device::SetupQueues(std::uint32_t, std::uint32_t) {
  if (impl_->fd < 0) return posix::ErrnoError("SetupComm", EBADF);
  return base::Ok();
}

base::Result<void> Device::Purge(std::uint32_t flags) {
  if (impl_->fd < 0) return posix::ErrnoError("PurgeComm", EBADF);
  if ((flags & kPurgeRxClear) != 0 && ::tcflush(impl_->fd, TCIFLUSH) != 0) return Errno("tcflush");
  if ((flags & kPurgeTxClear) != 0 && ::tcflush(impl_->fd, TCOFLUSH) != 0) return Errno("tcflush");
  if ((flags & kPurgeTxAbort) != 0) Signal(impl_->writeWake);
  // Reads never block here, so there is no read to abort.
  return base::Ok();
}

base::Result<void> Device::SetEventMask(std::uint32_t mask) {
  if (impl_->fd < 0) return posix::ErrnoError("SetCommMask", EBADF);
  impl_->mask = mask;
  // As on Windows, a new mask ends a wait in progress.
  Signal(impl_->waitWake);
  return base::Ok();
}

base::Result<std::uint32_t> Device::WaitEvent() {
  if (impl_->fd < 0) return posix::ErrnoError("WaitCommEvent", EBADF);
  // A wake-up from before this wait began is stale: the mask it announced is
  // read below. Interrupts are sticky and read after the drain.
  Drain(impl_->waitWake);
  if (impl_->interrupted) return std::uint32_t{0};
  const std::uint32_t mask = impl_->mask;
  if (mask == 0) return posix::ErrnoError("WaitCommEvent", EINVAL);
  pollfd fds[2] = {{impl_->waitWake, POLLIN, 0}, {impl_->fd, POLLIN, 0}};
  const nfds_t count = (mask & kEventRxChar) != 0 ? 2 : 1;
  for (;;) {
    int r = ::poll(fds, count, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Errno("poll");
    break;
  }
  if (fds[0].revents != 0) {
    Drain(impl_->waitWake);
    return std::uint32_t{0};
  }
  int pending = 0;
  if (::ioctl(impl_->fd, FIONREAD, &pending) != 0) pending = 0;
  if ((fds[1].revents & POLLIN) != 0 && pending > 0) return kEventRxChar;
  // POLLHUP on a pty: nobody holds its other end any more.
  return base::Error{base::ErrorKind::Disconnected, "WaitCommEvent", EIO, std::strerror(EIO)};
}

void Device::InterruptWait() {
  impl_->interrupted = true;
  if (impl_->waitWake >= 0) Signal(impl_->waitWake);
}

base::Result<std::uint32_t> Device::Read(void* buffer, std::uint32_t size) {
  for (;;) {
    ssize_t n = ::read(impl_->fd, buffer, size);
    if (n >= 0) return static_cast<std::uint32_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::uint32_t{0};
    return Errno("read");
  }
}

base::Result<std::uint32_t> Device::Write(const void* data, std::uint32_t size) {
  const auto* p = static_cast<const char*>(data);
  std::uint32_t done = 0;
  do {
    ssize_t n = ::write(impl_->fd, p + done, size - done);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Errno("write");
    // The far end is not reading: wait until there is room, or an abort.
    pollfd fds[2] = {{impl_->writeWake, POLLIN, 0}, {impl_->fd, POLLOUT, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Errno("poll");
    if (fds[0].revents != 0) {
      Drain(impl_->writeWake);
      return posix::ErrnoError("write", ECANCELED);
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[1].revents & POLLOUT) == 0) {
      return posix::ErrnoError("write", EIO);
    }
  } while (done < size);
  return done;
}

base::Result<ErrorState> Device::ClearErrors() {
  if (impl_->fd < 0) return posix::ErrnoError("ClearCommError", EBADF);
  ErrorState state;
  int in = 0;
  int out = 0;
  if (::ioctl(impl_->fd, FIONREAD, &in) == 0 && in > 0) state.status.inQueue = static_cast<std::uint32_t>(in);
  if (::ioctl(impl_->fd, TIOCOUTQ, &out) == 0 && out > 0) state.status.outQueue = static_cast<std::uint32_t>(out);
  return state;
}

base::Result<void> Device::Close() {
  if (impl_->fd < 0) return posix::ErrnoError("CloseHandle", EBADF);
  int failed = 0;
  // On Linux a descriptor is released even when close() reports an error, so
  // the device counts as closed either way.
  for (int* f : {&impl_->waitWake, &impl_->writeWake, &impl_->fd}) {
    if (*f >= 0 && ::close(*f) != 0 && failed == 0) failed = errno;
    *f = -1;
  }
  if (failed != 0) return posix::ErrnoError("close", failed);
  return base::Ok();
}

std::string DevicePath(const std::string& portName) { return portName; }

}  // namespace platform::serial
