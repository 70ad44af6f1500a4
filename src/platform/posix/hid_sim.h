// The client side of the simulated HID transport (docs/hid-transport.md): a
// unix-domain socket named by VARNEL_HID_SIM, carrying length-prefixed
// messages. Private to the posix backend; used by hid.cpp and device_notify.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform::posix::hidsim {

// Message types; the first byte of every message body.
enum : char {
  kEnumerate = 'E',   // service: list the collections
  kList = 'L',        // simulator: the list
  kOpen = 'O',        // service: open the path in the payload
  kOpenReply = 'o',   // simulator: one byte, 0 = opened
  kWrite = 'W',       // service: an output report
  kInput = 'R',       // simulator: an input report
  kSubscribe = 'N',   // service: send me device notifications
  kNotice = 'D',      // simulator: a device notification
};

// Largest message body either side accepts.
inline constexpr std::size_t kMaxBody = 65536;

// True when VARNEL_HID_SIM names a socket: the transport replaces hidraw.
bool Enabled();

// Owns a socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Connects to the simulator's socket; the socket is non-blocking.
base::Result<Socket> Connect();

// Sends one whole message within timeoutMs. A message cut short leaves the
// stream unusable; the caller then drops the connection.
base::Result<void> Send(const Socket& socket, char type, const std::string& payload, int timeoutMs);

// Waits up to timeoutMs for the socket to have bytes (or its end) to read.
// False when the time ran out.
bool WaitReadable(const Socket& socket, int timeoutMs);

// Reassembles messages from a non-blocking socket.
class Receiver {
 public:
  struct Message {
    char type = 0;
    std::string payload;
  };

  // Takes what the socket holds now without waiting, then returns the next
  // whole message, if any. Disconnected once the peer has closed and every
  // message before that has been returned; Protocol for a bad length.
  base::Result<std::optional<Message>> Poll(const Socket& socket);

  // Waits up to timeoutMs for the next whole message.
  base::Result<std::optional<Message>> Wait(const Socket& socket, int timeoutMs);

  // True when Poll would answer without reading the socket: a whole message
  // is held, or the peer has closed.
  bool Ready() const;

 private:
  std::optional<Message> Take();
  // The length field of the message at the front; the buffer holds at least its 4 bytes.
  std::uint32_t HeldLength() const;
  std::string buffer_;
  bool closed_ = false;
};

// Big-endian 16-bit field helpers of the message payloads.
void PutU16(std::string& out, std::uint16_t v);
bool GetU16(const std::string& in, std::size_t& pos, std::uint16_t& v);
bool GetText(const std::string& in, std::size_t& pos, std::string& text);

}  // namespace platform::posix::hidsim
