// IPv4 TCP sockets for the local client server: Winsock 1.1 on Windows, BSD
// sockets on Linux. A Socket is owned by one object; Send, Receive and
// Shutdown may be called on it from different threads at once, Close only
// when no other thread uses it. Called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace platform::sockets {

// WSAStartup asking for `major.minor`. True when Winsock started and granted
// that version; a start that grants another version is cleaned up again
// (WSACleanup) and is false. Always true on Linux, which needs no start.
bool Startup(std::uint8_t major, std::uint8_t minor);

struct PeerAddress {
  std::string address;     // dotted form, inet_ntoa
  std::uint16_t port = 0;  // host order, ntohs
};

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new IPv4 stream socket.
  static base::Result<Socket> CreateTcp();

  bool IsValid() const;

  // Binds to `address` (dotted form, inet_addr) and port. On Linux the address
  // may be bound again while old connections of it linger (SO_REUSEADDR,
  // which there never lets two sockets listen on one port).
  base::Result<void> Bind(const std::string& address, std::uint16_t port);
  base::Result<void> Listen(int backlog);

  // Connects to `address` (dotted form) and port, waiting as long as the
  // system does. Used by the server's clients in tests and load drivers.
  base::Result<void> Connect(const std::string& address, std::uint16_t port);

  // Waits at most timeoutMs for a connection and accepts it. Timeout when
  // none came; the wait can also be ended by Shutdown from another thread.
  base::Result<Socket> Accept(PeerAddress& peer, std::uint32_t timeoutMs);

  // Waits at most timeoutMs for bytes and receives up to `size` of them in
  // one recv. The count received; 0 when the peer closed the connection;
  // Timeout when nothing came; an error when the connection failed.
  base::Result<std::size_t> Receive(std::uint8_t* buffer, std::size_t size, std::uint32_t timeoutMs);

  // One send call. The count sent (possibly fewer than `size`); an error when
  // the connection failed or the send timeout passed with nothing sent.
  base::Result<std::size_t> Send(const std::uint8_t* data, std::size_t size);

  // The longest a Send may block on a peer that does not read (SO_SNDTIMEO).
  base::Result<void> SetSendTimeout(std::uint32_t ms);

  // Ends both directions (shutdown): the peer sees the connection closed and
  // a Receive or Accept waiting on another thread returns. The handle stays
  // open until Close or destruction.
  void Shutdown();

  // True when the peer has closed or reset the connection, or it failed;
  // does not wait. On Linux a close is seen at once, even while bytes the
  // peer sent before are still unread (POLLRDHUP). On Windows it is WSAPoll's
  // POLLHUP ("disconnected or aborted"); whether a graceful close shows
  // before the bytes ahead of it are read is not documented there.
  bool PeerGone() const;

  void Close();

  // The local address and port the socket is bound to.
  base::Result<PeerAddress> LocalAddress() const;

 private:
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a SOCKET or a descriptor; -1 when none
};

}  // namespace platform::sockets
