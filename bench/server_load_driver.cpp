// Load driver of the local client server, in one process with the server and
// the test mainboard: (1) 32 clients while the mainboard's 0x70 data is relayed
// at 100 reports/s: what each client receives and answers, and what the relay
// sent; (2) how soon a client's data packet is a report on the TV command
// channel; (3) threads, descriptors and memory around 1,000 connect/disconnect
// cycles. Prints the figures; exits 1 when a delivery check fails.
//
// Usage: varnel_server_load_driver [relay seconds, default 60] [latency packets, default 500]
//        [rounds of 1,000 cycles, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hid/channels.h"
#include "hid/dispatch_tv_report.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "server/client_list.h"
#include "server/client_locks.h"
#include "server/server_packet.h"
#include "server/socket_server.h"
#include "support/fake_mainboard.h"
#include "support/machine_lock.h"
#include "support/server_client.h"
#include "support/test_pc.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Bytes;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using testing_support::Packet;
using Client = testing_support::TestClient;

int CountEntries(const char* dir) {
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

long RssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::size_t ServerClients() {
  std::lock_guard<std::mutex> lock(server::ClientListLock());
  return server::ClientList().size();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

struct ClientTally {
  std::vector<std::uint32_t> received;  // sequence numbers, in arrival order
  int rejected = 0;
};

// (1) The relay at 100 reports/s to 32 clients; clients 0 to 3 reject every
// tenth packet once. Returns false when a delivery check fails.
bool RelayLoad(int seconds, std::atomic<long>& relaySends) {
  constexpr int kClients = 32;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>());
  if (!WaitFor([] { return ServerClients() == kClients; }, 5000)) {
    std::printf("relay: only %zu of %d clients accepted\n", ServerClients(), kClients);
    return false;
  }
  std::vector<ClientTally> tallies(kClients);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] {
      const bool rejecting = i < 4;
      while (!stop.load()) {
        Bytes p = clients[i]->Next(200);
        if (p.size() < 9 || p[2] != server::kTypeRelay) continue;
        const std::uint32_t seq = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
        auto& t = tallies[i];
        const bool again = !t.received.empty() && t.received.back() == seq;
        t.received.push_back(seq);
        const bool reject = rejecting && seq % 10 == 0 && !again;
        if (reject) ++t.rejected;
        clients[i]->Send(Packet(server::kTypeAck, {0x01, static_cast<std::uint8_t>(reject ? 0 : 1)}));
      }
    });
  }

  const auto start = Clock::now();
  const int total = seconds * 100;
  std::vector<double> relayMs;
  for (int seq = 0; seq < total; ++seq) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * seq));
    auto report = hid::MakeReport({0xF0, 0x55, 0x00, 0x04, 0x70, static_cast<std::uint8_t>(seq & 0xFF),
                                   static_cast<std::uint8_t>((seq >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((seq >> 16) & 0xFF), 0});
    const auto t0 = Clock::now();
    hid::DispatchTvReport(report);
    relayMs.push_back(Ms(Clock::now() - t0));
  }
  const double elapsed = Ms(Clock::now() - start) / 1000.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop.store(true);
  for (auto& t : readers) t.join();

  bool ok = true;
  long received = 0, duplicates = 0, rejected = 0;
  int minClient = total, maxClient = 0;
  for (int i = 0; i < kClients; ++i) {
    const auto& t = tallies[i];
    std::set<std::uint32_t> distinct(t.received.begin(), t.received.end());
    const long dup = static_cast<long>(t.received.size() - distinct.size());
    received += static_cast<long>(t.received.size());
    duplicates += dup;
    rejected += t.rejected;
    minClient = std::min<int>(minClient, static_cast<int>(distinct.size()));
    maxClient = std::max<int>(maxClient, static_cast<int>(distinct.size()));
    if (dup > t.rejected) {
      std::printf("relay: client %d got %ld repeats but rejected only %d packets\n", i, dup, t.rejected);
      ok = false;
    }
    if (!std::is_sorted(t.received.begin(), t.received.end())) {
      std::printf("relay: client %d got packets out of order\n", i);
      ok = false;
    }
  }
  std::sort(relayMs.begin(), relayMs.end());
  std::printf("relay: %d reports in %.1f s (%.1f/s) to %d clients\n", total, elapsed, total / elapsed, kClients);
  std::printf("relay: sends %ld, received %ld (%.4f of sends), repeats %ld, rejections %ld\n", relaySends.load(),
              received, relaySends.load() ? static_cast<double>(received) / static_cast<double>(relaySends.load()) : 0.0,
              duplicates, rejected);
  std::printf("relay: distinct packets per client %d to %d of %d (%.2f to %.2f of the reports; a client with an "
              "answer pending is skipped)\n",
              minClient, maxClient, total, minClient / static_cast<double>(total), maxClient / static_cast<double>(total));
  std::printf("relay: DispatchTvReport time p50 %.3f ms p99 %.3f ms max %.3f ms\n", relayMs[relayMs.size() / 2],
              relayMs[relayMs.size() * 99 / 100], relayMs.back());
  // Every relay send arrives; more arrive only as resends after a rejection
  // (a resend carries the last relay packet, which may be empty by then).
  if (received < relaySends.load() || received > relaySends.load() + rejected) {
    std::printf("relay: FAIL %ld packets sent, %ld rejected, but %ld received\n", relaySends.load(), rejected,
                received);
    ok = false;
  }
  clients.clear();
  WaitFor([] { return ServerClients() == 0; }, 5000);
  return ok;
}

// (2) Client data packet to report on the TV command channel.
void DataLatency(testing_support::FakeMainboard& board, int packets) {
  Client client;
  WaitFor([] { return ServerClients() == 1; }, 5000);
  Bytes payload = {0x00};
  for (std::uint16_t v : {960, 540, 1919, 1079}) {
    payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  const Bytes packet = Packet(server::kTypeData, payload);
  // Two measures per packet: until the acknowledgement is back (sent once
  // the report has been written on the TV command channel), and until the
  // test mainboard has recorded the report (adds its own thread's wake-up).
  std::vector<double> toAck, toBoard;
  for (int i = 0; i < packets; ++i) {
    board.ClearWrites();
    const auto t0 = Clock::now();
    client.Send(packet);
    client.Next(1000);
    toAck.push_back(Ms(Clock::now() - t0));
    while (board.WritesTo("sim/tv").empty() && Clock::now() - t0 < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    toBoard.push_back(Ms(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // past the client thread's pause
  }
  for (auto* v : {&toAck, &toBoard}) std::sort(v->begin(), v->end());
  std::printf("data: packet to acknowledgement (report written) n=%d p50 %.3f ms p99 %.3f ms max %.3f ms\n",
              packets, toAck[toAck.size() / 2], toAck[toAck.size() * 99 / 100], toAck.back());
  std::printf("data: packet to the test mainboard's record     n=%d p50 %.3f ms p99 %.3f ms max %.3f ms\n",
              packets, toBoard[toBoard.size() / 2], toBoard[toBoard.size() * 99 / 100], toBoard.back());
}

// (3) Resources around 1,000 connect/disconnect cycles.
void Cycles(testing_support::FakeMainboard& board, const std::atomic<long>& accepted) {
  auto snapshot = [&board] {
    WaitFor([] { return ServerClients() == 0 && server::ClientThreadCount() == 0; }, 5000);
    // The test mainboard keeps every report written to it (a presence report
    // per accepted client): forget them so that only the server is counted.
    board.ClearWrites();
    return std::make_tuple(CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), RssKb());
  };
  // A first round lets allocators and the log reach their steady size.
  for (int i = 0; i < 50; ++i) {
    const long before = accepted.load();
    Client c;
    WaitFor([&] { return accepted.load() > before; }, 2000);
  }
  auto [t0, f0, m0] = snapshot();
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    const long before = accepted.load();
    Client c;
    // Accepted before it goes: a burst past the backlog of 5 would be held
    // back by TCP's one-second SYN retry and measure that instead.
    WaitFor([&] { return accepted.load() > before; }, 2000);
  }
  const double seconds = Ms(Clock::now() - start) / 1000.0;
  auto [t1, f1, m1] = snapshot();
  std::printf("cycles: 1000 in %.1f s; threads %d -> %d, descriptors %d -> %d, RSS %ld -> %ld kB\n", seconds, t0,
              t1, f0, f1, m0, m1);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int packets = argc > 2 ? std::atoi(argv[2]) : 500;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  testing_support::MachineLock portLock{testing_support::kServerPortLock};
  testing_support::TestPc pc;
  testing_support::FakeMainboard board;
  board.AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  if (!hid::TvChannel().Open("sim/tv").ok()) {
    std::printf("the test mainboard's TV channel did not open\n");
    return 2;
  }
  std::atomic<long> relaySends{0};
  std::atomic<long> accepted{0};
  core::DefaultLogger().SetSink([&](const std::string& line) {
    if (line.find("[0x70命令数据发送客户端]") != std::string::npos) relaySends.fetch_add(1);
    if (line.find("有新的客户端连接服务器!") != std::string::npos) accepted.fetch_add(1);
  });
  if (!server::StartSocketServer()) {
    std::printf("127.0.0.1:9090 is taken\n");
    return 2;
  }
  const bool ok = RelayLoad(seconds, relaySends);
  DataLatency(board, packets);
  // Three rounds: growth that goes on from round to round would be a leak,
  // a step in the first round only the allocator reaching its working size.
  for (int round = 0; round < rounds; ++round) Cycles(board, accepted);
  server::StopSocketServer();
  core::DefaultLogger().SetSink(nullptr);
  return ok ? 0 : 1;
}
