// The local client server under test: started on 127.0.0.1:9090 (under the
// machine-wide port lock) on a fresh test PC, with the log captured and, where
// the simulated HID transport exists (Linux), a test mainboard whose TV
// command channel is open. TestClient is a client speaking the packets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/channels.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "server/client_list.h"
#include "server/client_locks.h"
#include "server/server_packet.h"
#include "server/socket_server.h"
#include "support/captured_log.h"
#include "support/fake_mainboard.h"
#include "support/machine_lock.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace server_test {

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

inline Bytes Accepted() { return Bytes(server::kAckAccepted.begin(), server::kAckAccepted.end()); }
inline Bytes Rejected() { return Bytes(server::kAckRejected.begin(), server::kAckRejected.end()); }
// A client's answer to a relay packet.
inline Bytes RelayAnswer(bool accepted) {
  return Packet(server::kTypeAck, {0x01, static_cast<std::uint8_t>(accepted ? 1 : 0)});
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
        if (got || got.error().kind != core::ErrorKind::Timeout) closed_ = true;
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

  void Close() { socket_.Close(); }

 private:
  platform::sockets::Socket socket_;
  bool connected_ = false;
  bool closed_ = false;
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::FakeMainboard::Available()) {
      board_ = std::make_unique<testing_support::FakeMainboard>();
      board_->AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, false));
      ASSERT_TRUE(hid::TvChannel().Open("sim/tv").ok());
    }
    server::LastClientConnectTick().store(0);
    {
      std::lock_guard<std::mutex> relay(server::RelayLock());
      server::LastRelayPacket() = server::RelayPacket{};
    }
    ASSERT_TRUE(server::StartSocketServer()) << "127.0.0.1:9090 is taken by another program";
  }

  void TearDown() override {
    server::StopSocketServer();
    hid::CloseTvChannel();
  }

  static std::size_t Clients() {
    std::lock_guard<std::mutex> lock(server::ClientListLock());
    return server::ClientList().size();
  }

  // Waits until the server holds exactly this many clients.
  static bool WaitForClients(std::size_t count, int timeoutMs = 3000) {
    return testing_support::WaitUntil([count] { return Clients() == count; }, timeoutMs);
  }

  // The client-data reports (F1 55 00 .. C5/C4) written on the TV command channel so far.
  std::vector<Bytes> DataReports() const {
    std::vector<Bytes> out;
    if (!board_) return out;
    for (const auto& w : board_->WritesTo("sim/tv")) {
      if (w.bytes.size() == 64 && w.bytes[0] == 0xF1 && w.bytes[1] == 0x55 && w.bytes[2] == 0x00 &&
          (w.bytes[4] == 0xC5 || w.bytes[4] == 0xC4)) {
        out.push_back(w.bytes);
      }
    }
    return out;
  }

  bool HasBoard() const { return board_ != nullptr; }

  testing_support::MachineLock portLock_{testing_support::kServerPortLock};
  testing_support::TestPc pc_;
  testing_support::CapturedLog log_;
  std::unique_ptr<testing_support::FakeMainboard> board_;
};

}  // namespace server_test
