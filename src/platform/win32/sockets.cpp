// IPv4 TCP sockets on Windows: Winsock, asked for version 1.1, whose calls
// (socket, bind, listen, accept, recv, send, select, shutdown) are all this
// needs; select gives the timed waits. WSAPoll (ws2_32 of Vista and later)
// tells whether the peer has gone without reading.
#include "platform/sockets.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/win32/win_error.h"

namespace platform::sockets {

namespace {

// Wraps Winsock calls around a handle stored as a signed integer, where -1 stands for no socket.
// Startup has to succeed before the other calls can work. A listener then goes through CreateTcp,
// Bind, Listen and Accept, which hands back a separate Socket for the connection, while a client
// goes from CreateTcp to Connect. Accept and Receive get their time limits by waiting in select
// first, whereas Send relies on the limit that SetSendTimeout stores in the socket.
SOCKET Sock(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock keeps its own error slot: WSAGetLastError, read straight after the call.
base::Error WsaError(const char* operation) {
  const int code = WSAGetLastError();
  return base::MakeOsError(operation, code, win32::ErrorText(static_cast<DWORD>(code)));
}

// 1 readable, 0 timed out, -1 failed.
int WaitReadable(SOCKET s, std::uint32_t timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{};
  // The wait is split into whole seconds and leftover microseconds: 2500 ms gives tv_sec 2 and
  // tv_usec 500000. A timeout of 0 makes select poll and return at once.
  tv.tv_sec = static_cast<long>(timeoutMs / 1000);
  tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  // Winsock ignores the first argument. A listening socket counts as readable when a connection is
  // pending, a connected one also when the peer has closed.
  int r = select(0, &set, nullptr, nullptr, &tv);
  return r == SOCKET_ERROR ? -1 : (r > 0 ? 1 : 0);
}

base::Error Timeout(const char* operation) { return base::MakeError(base::ErrorKind::Timeout, operation); }

}  // namespace

bool Startup(std::uint8_t major, std::uint8_t minor) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(major, minor), &data) != 0) return false;
  // WSAStartup can succeed while settling on a lower version than requested, so the version it
  // chose is compared too. The low byte holds the major number.
  if (LOBYTE(data.wVersion) != major || HIBYTE(data.wVersion) != minor) {
    // The successful WSAStartup must be balanced even though its version is refused.
    WSACleanup();
    return false;
  }
  return true;
}

base::Result<Socket> Socket::CreateTcp() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return WsaError("socket");
  return Socket(static_cast<std::intptr_t>(s));
}

// INVALID_SOCKET has all bits set, which becomes -1 as a signed integer.
bool Socket::IsValid() const { return handle_ != -1; }

base::Result<void> Socket::Bind(const std::string& address, std::uint16_t port) {
  // No SO_REUSEADDR: on Windows it would let another program take a port
  // that this one listens on. Windows rebinds over lingering connections anyway.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet_addr(address.c_str());
  sa.sin_port = htons(port);
  if (bind(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) return WsaError("bind");
  return {};
}

base::Result<void> Socket::Listen(int backlog) {
  if (listen(Sock(handle_), backlog) == SOCKET_ERROR) return WsaError("listen");
  return {};
}

base::Result<void> Socket::Connect(const std::string& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet_addr(address.c_str());
  sa.sin_port = htons(port);
  if (connect(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) return WsaError("connect");
  return {};
}

base::Result<Socket> Socket::Accept(PeerAddress& peer, std::uint32_t timeoutMs) {
  int w = WaitReadable(Sock(handle_), timeoutMs);
  if (w == 0) return Timeout("accept");
  if (w < 0) return WsaError("select");
  sockaddr_in sa{};
  int len = sizeof sa;
  SOCKET s = accept(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) {
    if (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAECONNRESET) return Timeout("accept");
    return WsaError("accept");
  }
  peer.address = inet_ntoa(sa.sin_addr);
  peer.port = ntohs(sa.sin_port);
  return Socket(static_cast<std::intptr_t>(s));
}

base::Result<std::size_t> Socket::Receive(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs) {
  int w = WaitReadable(Sock(handle_), timeoutMs);
  if (w == 0) return Timeout("recv");
  if (w < 0) return WsaError("select");
  int n = recv(Sock(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) return WsaError("recv");
  return static_cast<std::size_t>(n);
}

base::Result<std::size_t> Socket::Send(const std::uint8_t* data, std::size_t size) {
  int n = send(Sock(handle_), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) return WsaError("send");
  return static_cast<std::size_t>(n);
}

base::Result<void> Socket::SetSendTimeout(std::uint32_t ms) {
  // After a timed-out send the connection's state is undefined; its owner
  // drops the client then.
  DWORD value = ms;
  if (setsockopt(Sock(handle_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value) ==
      SOCKET_ERROR) {
    return WsaError("setsockopt");
  }
  return {};
}

void Socket::Shutdown() {
  // Ends traffic both ways but keeps the handle, so Close is still needed to release it.
  if (handle_ != -1) shutdown(Sock(handle_), SD_BOTH);
}

bool Socket::PeerGone() const {
  if (handle_ == -1) return true;
  // WSAPoll reports POLLHUP for a connection "disconnected or aborted".
  WSAPOLLFD p{};
  p.fd = Sock(handle_);
  p.events = POLLRDNORM;
  const int r = WSAPoll(&p, 1, 0);
  return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Socket::Close() {
  if (handle_ != -1) closesocket(Sock(handle_));
  // Forgetting the handle makes a second Close harmless and IsValid false.
  handle_ = -1;
}

base::Result<PeerAddress> Socket::LocalAddress() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) {
    return WsaError("getsockname");
  }
  return PeerAddress{inet_ntoa(sa.sin_addr), ntohs(sa.sin_port)};
}

}  // namespace platform::sockets
