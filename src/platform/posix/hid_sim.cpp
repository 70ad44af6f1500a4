// The simulated HID transport's socket, messages and their reassembly.
#include "platform/posix/hid_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/pc_root.h"

namespace platform::posix::hidsim {

namespace {

// An unset variable and an empty one both give "", so Enabled and Connect need only one test.
std::string SocketPath() {
  const char* env = std::getenv("VARNEL_HID_SIM");
  return env != nullptr ? env : "";
}

// Deadlines use the monotonic clock, so setting the wall clock neither shortens nor stretches a
// wait.
std::int64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Errors that mean the other end has gone. Send reports them as Disconnected; Poll first hands out
// what is already buffered.
bool PeerGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

}  // namespace

bool Enabled() { return !SocketPath().empty(); }

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far and leaves other at -1, so its destructor closes nothing.
// Without the self-check, assigning a socket to itself would close the descriptor it keeps.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

base::Result<Socket> Connect() {
  std::string path = SocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "connect", "VARNEL_HID_SIM is not a usable socket path");
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return ErrnoError("socket", errno);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    base::Error e = ErrnoError("connect " + path, err);
    if (err == ENOENT || err == ECONNREFUSED) e.kind = base::ErrorKind::Disconnected;  // no simulator
    return e;
  }
  int flags = ::fcntl(s.fd(), F_GETFL, 0);
  if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return ErrnoError("fcntl", errno);
  return s;
}

base::Result<void> Send(const Socket& socket, char type, const std::string& payload, int timeoutMs) {
  std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 1);
  std::string frame;
  frame.reserve(payload.size() + 5);
  frame += static_cast<char>(length >> 24);
  frame += static_cast<char>(length >> 16);
  frame += static_cast<char>(length >> 8);
  frame += static_cast<char>(length);
  frame += type;
  frame += payload;
  std::size_t sent = 0;
  const std::int64_t deadline = MonotonicMs() + timeoutMs;
  while (sent < frame.size()) {
    ssize_t n = ::send(socket.fd(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      std::int64_t left = deadline - MonotonicMs();
      if (left <= 0) return base::MakeError(base::ErrorKind::Timeout, "send", "the simulator does not take the report");
      pollfd p{socket.fd(), POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    base::Error e = ErrnoError("send", err);
    if (PeerGone(err)) e.kind = base::ErrorKind::Disconnected;
    return e;
  }
  return base::Ok();
}

std::uint32_t Receiver::HeldLength() const {
  const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data());
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<Receiver::Message> Receiver::Take() {
  if (buffer_.size() < 4) return std::nullopt;
  const std::uint32_t length = HeldLength();
  if (buffer_.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  Message m;
  m.type = buffer_[4];
  m.payload = buffer_.substr(5, length - 1);
  buffer_.erase(0, 4 + length);
  return m;
}

bool Receiver::Ready() const {
  if (closed_) return true;
  if (buffer_.size() < 4) return false;
  const std::uint32_t length = HeldLength();
  return buffer_.size() >= 4 + static_cast<std::size_t>(length);
}

base::Result<std::optional<Receiver::Message>> Receiver::Poll(const Socket& socket) {
  char chunk[4096];
  // Bounded: a flood from the peer cannot hold the caller here.
  for (int i = 0; i < 16 && !closed_; ++i) {
    ssize_t n = ::recv(socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      closed_ = true;
      break;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) break;
    if (PeerGone(err)) {
      closed_ = true;
      break;
    }
    return ErrnoError("recv", err);
  }
  if (buffer_.size() >= 4) {
    const std::uint32_t length = HeldLength();
    if (length == 0 || length > kMaxBody) {
      return base::MakeError(base::ErrorKind::Protocol, "recv", "message length " + std::to_string(length));
    }
  }
  auto m = Take();
  if (m) return m;
  if (closed_) return base::MakeError(base::ErrorKind::Disconnected, "recv", "the simulator closed the connection");
  return std::optional<Message>();
}

bool WaitReadable(const Socket& socket, int timeoutMs) {
  pollfd p{socket.fd(), POLLIN, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

base::Result<std::optional<Receiver::Message>> Receiver::Wait(const Socket& socket, int timeoutMs) {
  const std::int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    auto r = Poll(socket);
    if (!r || r.value()) return r;
    std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return std::optional<Message>();
    pollfd p{socket.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

void PutU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

// On false, pos and v are unchanged.
bool GetU16(const std::string& in, std::size_t& pos, std::uint16_t& v) {
  if (pos + 2 > in.size()) return false;
  v = static_cast<std::uint16_t>((static_cast<unsigned char>(in[pos]) << 8) | static_cast<unsigned char>(in[pos + 1]));
  pos += 2;
  return true;
}

// Reads a 16-bit byte count, then that many bytes: 00 02 'h' 'i' gives "hi" and moves pos by 4. If
// the bytes are cut short, pos has already passed the count, but text is unchanged.
bool GetText(const std::string& in, std::size_t& pos, std::string& text) {
  std::uint16_t n = 0;
  if (!GetU16(in, pos, n) || pos + n > in.size()) return false;
  text = in.substr(pos, n);
  pos += n;
  return true;
}

}  // namespace platform::posix::hidsim
