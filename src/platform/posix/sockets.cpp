// IPv4 TCP sockets on Linux: BSD sockets, poll for the timed waits.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/pc_root.h"

namespace platform::sockets {

namespace {

// Wraps a TCP descriptor in Socket and turns failed system calls into errors that carry errno. A
// server calls CreateTcp, Bind, Listen and then Accept, which yields a new Socket for each
// connection; a client calls CreateTcp and Connect. Accept and Receive first wait in poll, so an
// elapsed time limit comes back as a Timeout error, apart from real failures. Send does not poll;
// its limit is the one set by SetSendTimeout. Close sets the handle to -1, which IsValid, Shutdown
// and Close itself test.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// 1 readable, 0 timed out, -1 failed (errno set).
int WaitReadable(int fd, std::uint32_t timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    // The cast turns 0xFFFFFFFF into -1, which poll takes as a wait without limit.
    r = ::poll(&p, 1, static_cast<int>(timeoutMs));
  } while (r < 0 && errno == EINTR);
  // A positive result also covers a hang-up or socket error; the accept or recv that follows then
  // reports it.
  return r > 0 ? 1 : r;
}

base::Error Timeout(const char* operation) { return base::MakeError(base::ErrorKind::Timeout, operation); }

}  // namespace

// BSD sockets need no library start-up, so the requested version is ignored.
bool Startup(std::uint8_t, std::uint8_t) { return true; }

base::Result<Socket> Socket::CreateTcp() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posix::ErrnoError("socket", errno);
  return Socket(fd);
}

bool Socket::IsValid() const { return handle_ >= 0; }

base::Result<void> Socket::Bind(const std::string& address, std::uint16_t port) {
  int one = 1;
  ::setsockopt(Fd(handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ::inet_addr(address.c_str());
  sa.sin_port = htons(port);
  if (::bind(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return posix::ErrnoError("bind", errno);
  return {};
}

base::Result<void> Socket::Listen(int backlog) {
  if (::listen(Fd(handle_), backlog) != 0) return posix::ErrnoError("listen", errno);
  return {};
}

base::Result<void> Socket::Connect(const std::string& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ::inet_addr(address.c_str());
  sa.sin_port = htons(port);
  int r;
  do {
    r = ::connect(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return posix::ErrnoError("connect", errno);
  return {};
}

base::Result<Socket> Socket::Accept(PeerAddress& peer, std::uint32_t timeoutMs) {
  int w = WaitReadable(Fd(handle_), timeoutMs);
  if (w == 0) return Timeout("accept");
  if (w < 0) return posix::ErrnoError("poll", errno);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int fd = ::accept4(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return Timeout("accept");
    return posix::ErrnoError("accept", errno);
  }
  peer.address = ::inet_ntoa(sa.sin_addr);
  peer.port = ntohs(sa.sin_port);
  return Socket(fd);
}

base::Result<std::size_t> Socket::Receive(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs) {
  int w = WaitReadable(Fd(handle_), timeoutMs);
  if (w == 0) return Timeout("recv");
  if (w < 0) return posix::ErrnoError("poll", errno);
  ssize_t n;
  do {
    n = ::recv(Fd(handle_), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return posix::ErrnoError("recv", errno);
  return static_cast<std::size_t>(n);
}

base::Result<std::size_t> Socket::Send(const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not SIGPIPE.
    n = ::send(Fd(handle_), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return posix::ErrnoError("send", errno);
  return static_cast<std::size_t>(n);
}

base::Result<void> Socket::SetSendTimeout(std::uint32_t ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(Fd(handle_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return posix::ErrnoError("setsockopt", errno);
  }
  return {};
}

// Ends both directions but keeps the descriptor open, so a thread waiting in Receive wakes up;
// Close must still follow.
void Socket::Shutdown() {
  if (handle_ >= 0) ::shutdown(Fd(handle_), SHUT_RDWR);
}

bool Socket::PeerGone() const {
  if (handle_ < 0) return true;
  pollfd p{Fd(handle_), POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Socket::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

base::Result<PeerAddress> Socket::LocalAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return posix::ErrnoError("getsockname", errno);
  }
  return PeerAddress{::inet_ntoa(sa.sin_addr), ntohs(sa.sin_port)};
}

}  // namespace platform::sockets
