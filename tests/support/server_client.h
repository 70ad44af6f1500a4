// A client of the local client server for tests and load drivers: a real
// loopback connection to 127.0.0.1:9090 and the packets it speaks (A5 A5,
// type, length, payload, checksum). One thread uses one client.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "server/server_packet.h"
#include "server/socket_server.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// A packet with its checksum: A5 A5 type n payload sum.
inline Bytes Packet(std::uint8_t type, const Bytes& payload) {
  Bytes p(payload.size() + 5);
  p[0] = 0xA5;
  p[1] = 0xA5;
  p[2] = type;
  p[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), p.begin() + 4);
  p.back() = server::PacketChecksum(p.data() + 2, payload.size() + 2);
  return p;
}

// A data packet of kind 0 with one group.
inline Bytes OneGroup(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2) {
  Bytes payload = {0x00};
  for (std::uint16_t v : {x1, y1, x2, y2}) {
    payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return Packet(server::kTypeData, payload);
}

class TestClient {
 public:
  TestClient() {
    auto s = platform::sockets::Socket::CreateTcp();
    if (s) socket_ = std::move(s.value());
    connected_ = socket_.IsValid() && socket_.Connect(server::kListenAddress, server::kListenPort).ok();
  }
  bool connected() const { return connected_; }

  bool Send(const Bytes& bytes) {
    auto sent = socket_.Send(bytes.data(), bytes.size());
    return sent && sent.value() == bytes.size();
  }

  // Exactly count bytes, or fewer when the time ran out or the server closed.
  Bytes Read(std::size_t count, int timeoutMs = 3000) {
    Bytes out;
    const std::uint32_t start = platform::clock::TickCount();
    while (out.size() < count && !closed_) {
      const std::uint32_t spent = platform::clock::TickCount() - start;
      if (spent >= static_cast<std::uint32_t>(timeoutMs)) break;
      std::uint8_t buf[256];
      auto got = socket_.Receive(buf, std::min(sizeof buf, count - out.size()), timeoutMs - spent);
      if (!got || got.value() == 0) {
        if (got || got.error().kind != base::ErrorKind::Timeout) closed_ = true;
        break;
      }
      out.insert(out.end(), buf, buf + got.value());
    }
    return out;
  }

  // True when nothing arrives within ms and the connection stays open.
  bool Silent(int ms) { return Read(1, ms).empty() && !closed_; }

  // True when the server closes the connection within timeoutMs.
  bool ClosedByServer(int timeoutMs = 3000) {
    const std::uint32_t start = platform::clock::TickCount();
    while (!closed_ && platform::clock::TickCount() - start < static_cast<std::uint32_t>(timeoutMs)) Read(64, 200);
    return closed_;
  }

  // The next whole packet (A5 A5 type n ... sum), or empty after timeoutMs
  // or when the server closed.
  Bytes Next(int timeoutMs) {
    Bytes head = Read(4, timeoutMs);
    if (head.size() < 4) return {};
    Bytes rest = Read(static_cast<std::size_t>(head[3]) + 1, timeoutMs);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }

  void Close() { socket_.Close(); }

 private:
  platform::sockets::Socket socket_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace testing_support
