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
#include "hid/dispatch_tv_report.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "server/client_list.h"
#include "server/client_locks.h"
#include "server/server_packet.h"
#include "server/socket_server.h"
#include "support/captured_log.h"
#include "support/fake_mainboard.h"
#include "support/machine_lock.h"
#include "support/server_client.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace server_test {

using testing_support::Bytes;
using testing_support::OneGroup;
using testing_support::Packet;
using testing_support::TestClient;

inline Bytes Accepted() { return Bytes(server::kAckAccepted.begin(), server::kAckAccepted.end()); }
inline Bytes Rejected() { return Bytes(server::kAckRejected.begin(), server::kAckRejected.end()); }
// A client's answer to a relay packet.
inline Bytes RelayAnswer(bool accepted) {
  return Packet(server::kTypeAck, {0x01, static_cast<std::uint8_t>(accepted ? 1 : 0)});
}

// A 0x70 report of three data bytes, given to the dispatcher as the main
// loop does, and the relay packet every client is sent for it.
inline void RelayThreeBytes() {
  auto report = hid::MakeReport({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  hid::DispatchTvReport(report);
}
inline const Bytes kRelayed = {0xA5, 0xA5, 0x01, 0x03, 0x11, 0x22, 0x33, 0x6A};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::FakeMainboard::Available()) {
      board_ = std::make_unique<testing_support::FakeMainboard>();
      board_->AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, false));
      ASSERT_TRUE(hid::TvChannel().Open("sim/tv").ok());
    }
    server::LastClientConnectTick().store(0);
    hid::SetTvRelayTarget(server::ClientRelayTarget());  // as the service wires it
    {
      std::lock_guard<std::mutex> relay(server::RelayLock());
      server::LastRelayPacket() = server::RelayPacket{};
    }
    ASSERT_TRUE(server::StartSocketServer(Limits())) << "127.0.0.1:9090 is taken by another program";
  }

  // The bounds the server is started with: the service's, unless a suite
  // shortens them.
  virtual server::ServerLimits Limits() const { return server::ServerLimits{}; }

  void TearDown() override {
    server::StopSocketServer();
    hid::SetTvRelayTarget({});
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

// Client records made by hand on connections of a listener of any free
// port, with no client threads to race the relay's walk.
class RelayWalkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = platform::sockets::Socket::CreateTcp();
    ASSERT_TRUE(created.ok());
    listener = std::move(created.value());
    ASSERT_TRUE(listener.Bind(server::kListenAddress, 0).ok());
    ASSERT_TRUE(listener.Listen(5).ok());
    hid::SetTvRelayTarget(server::ClientRelayTarget());  // as the service wires it
  }
  void TearDown() override {
    hid::SetTvRelayTarget({});
    std::lock_guard<std::mutex> list(server::ClientListLock());
    server::ClientList().clear();
  }

  // Connections accepted into records that send within the server's send timeout.
  void AddClients(int count) {
    const std::uint16_t port = listener.LocalAddress().value().port;
    for (int i = 0; i < count; ++i) {
      auto peer = platform::sockets::Socket::CreateTcp();
      ASSERT_TRUE(peer.ok());
      ASSERT_TRUE(peer.value().Connect(server::kListenAddress, port).ok());
      auto record = std::make_shared<server::ClientRecord>();
      auto accepted = listener.Accept(record->address, 2000);
      ASSERT_TRUE(accepted.ok());
      record->connection = std::move(accepted.value());
      ASSERT_TRUE(record->connection.SetSendTimeout(server::kSendTimeoutMs).ok());
      peers.push_back(std::move(peer.value()));
      records.push_back(record);
    }
  }

  void ListThem() {
    std::lock_guard<std::mutex> list(server::ClientListLock());
    server::ClientList() = records;
  }

  testing_support::TestPc pc;
  testing_support::CapturedLog log;
  platform::sockets::Socket listener;
  std::vector<platform::sockets::Socket> peers;
  std::vector<server::ClientRef> records;
};

}  // namespace server_test
