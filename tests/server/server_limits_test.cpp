// The local client server's bounds over real loopback connections: answers
// with nothing pending, the number of clients served at once, connections
// that send no packet or have gone, and relay sends cut short.
// Threaded: the suites are named ...Concurrency... so they also run under TSan.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/server_fixture.h"
#include "support/descriptor_limit.h"
#include "support/socket_traits.h"

namespace {

using server_test::Accepted;
using server_test::Bytes;
using server_test::kRelayed;
using server_test::OneGroup;
using server_test::Packet;
using server_test::RelayAnswer;
using server_test::RelayThreeBytes;
using server_test::ServerFixture;
using server_test::TestClient;

const char kIgnoredAnswer[] = "[VarnelServer]: 客户端应答了不存在的0x70命令，忽略！";
const char kRefused[] = "[varnelServer_SocketStart]: 客户端数量已达上限，关闭新的连接！客户端IP: 127.0.0.1，端口：";
const char kAcceptFailed[] = "[varnelServer_SocketStart]: 有新的客户端连接服务器失败!";
const char kFailureCount[] = "[varnelServer_SocketStart]: 客户端连接服务器连续失败";
const char kIdleClosed[] = "[VarnelServer]: 客户端长时间没有发送完整的数据包，关闭socket！";

int CountStartingWith(const testing_support::CapturedLog& log, const std::string& prefix) {
  int count = 0;
  for (const auto& m : log.Messages()) count += m.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

using LimitsConcurrencyTest = ServerFixture;

// Answers to nothing must neither resend (an empty packet) nor mark the
// client as waiting, which made every later relay pass it over.
TEST_F(LimitsConcurrencyTest, AnswersWithNothingPendingAreIgnoredAndTheClientIsStillServed) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {{"rejections", false}, {"acceptances", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    TestClient client;
    ASSERT_TRUE(WaitForClients(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Send(RelayAnswer(c.accepted)));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return log_.Count(kIgnoredAnswer) == 3; }, 3000));
    EXPECT_TRUE(client.Silent(300)) << "nothing is sent and the connection stays";
    EXPECT_FALSE(log_.Contains("[VarnelServer]: varnel向客户端发送请求失败!"));
    EXPECT_FALSE(log_.Contains("[VarnelServer]: varnel向客户端发送请求成功!"));
    RelayThreeBytes();
    EXPECT_EQ(kRelayed, client.Read(kRelayed.size())) << "the next relay reaches it";
    ASSERT_TRUE(client.Send(RelayAnswer(true)));
    EXPECT_TRUE(log_.WaitFor("[VarnelServer]: varnel向客户端发送请求成功!"));
    client.Close();
    ASSERT_TRUE(WaitForClients(0));
  }
}

TEST_F(LimitsConcurrencyTest, ConnectionsBeyondTheBoundAreClosedAndTheServerGoesOnAccepting) {
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::size_t i = 0; i < server::kMaxClients; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(clients.back()->connected());
  }
  ASSERT_TRUE(WaitForClients(server::kMaxClients, 10000));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TestClient extra;
    ASSERT_TRUE(extra.connected()) << "accepted";
    EXPECT_TRUE(extra.ClosedByServer()) << "and closed";
  }
  EXPECT_TRUE(testing_support::WaitUntil([&] { return CountStartingWith(log_, kRefused) == 3; }, 3000))
      << "one line each";
  EXPECT_EQ(server::kMaxClients, Clients());
  EXPECT_EQ(server::kMaxClients, server::ClientThreadCount());
  for (auto* c : {clients.front().get(), clients.back().get()}) {
    ASSERT_TRUE(c->Send(OneGroup(1, 1, 1, 1)));
    EXPECT_EQ(Accepted(), c->Read(7)) << "the clients within the bound are served";
  }
  clients.front().reset();
  ASSERT_TRUE(testing_support::WaitUntil(
      [] { return server::ClientThreadCount() == server::kMaxClients - 1; }, 3000));
  TestClient next;
  ASSERT_TRUE(next.Send(OneGroup(1, 1, 1, 1)));
  EXPECT_EQ(Accepted(), next.Read(7)) << "a place that came free is taken again";
}

// Connections wait in the backlog while every accept fails for want of a
// descriptor: the tries back off instead of coming every 20 ms, the run is
// logged once, and its count once the accepts work again.
TEST_F(LimitsConcurrencyTest, AcceptsFailingForWantOfDescriptorsBackOffAndAreLoggedOnce) {
  if (!testing_support::DescriptorLimit::Available()) GTEST_SKIP() << "no descriptor limit to lower here";
  if (testing_support::kVptrChecksNeedDescriptors) GTEST_SKIP() << "UBSan's vptr check needs descriptors of its own";
  constexpr std::uint32_t kExhaustedMs = 4000;
  std::vector<platform::sockets::Socket> peers;
  for (int i = 0; i < 3; ++i) {
    auto s = platform::sockets::Socket::CreateTcp();
    ASSERT_TRUE(s.ok());
    peers.push_back(std::move(s.value()));
  }
  std::uint32_t exhaustedMs = 0;
  int linesMeanwhile = 0;
  {
    testing_support::DescriptorLimit none;
    const std::uint32_t start = platform::clock::TickCount();
    for (auto& p : peers) ASSERT_TRUE(p.Connect(server::kListenAddress, server::kListenPort).ok());
    EXPECT_TRUE(log_.WaitFor(kAcceptFailed, 3000));
    platform::clock::SleepMs(kExhaustedMs);  // the time over which the tries are counted
    linesMeanwhile = CountStartingWith(log_, "[varnelServer_SocketStart]: ");
    exhaustedMs = platform::clock::TickCount() - start;
  }
  EXPECT_EQ(1, linesMeanwhile) << "one line for the whole run";
  ASSERT_TRUE(WaitForClients(3)) << "accepted once descriptors are back";
  ASSERT_TRUE(testing_support::WaitUntil([&] { return CountStartingWith(log_, kFailureCount) == 1; }, 3000));
  int failures = 0;
  for (const auto& m : log_.Messages()) {
    if (m.rfind(kFailureCount, 0) == 0) failures = std::stoi(m.substr(std::string(kFailureCount).size()));
  }
  // Pauses of 20, 40, ... 640 ms, then 1 s: about 6 + (t - 1.3 s) tries in t.
  EXPECT_GE(failures, 5);
  EXPECT_LE(failures, 8 + static_cast<int>(exhaustedMs / 1000)) << failures << " in " << exhaustedMs << " ms";
  EXPECT_EQ(1, log_.Count(kAcceptFailed));
}

// The peer never reads the relay packet, so its close resets the connection;
// the thousands of answers it sent before are not worked through at the
// packet pace (20 ms each, 40 s in all).
TEST_F(LimitsConcurrencyTest, AClientThatLeavesWithPacketsUnhandledIsRetiredWithinASecond) {
  TestClient client;
  ASSERT_TRUE(WaitForClients(1));
  RelayThreeBytes();
  Bytes answers;
  for (int i = 0; i < 2000; ++i) {
    const Bytes a = RelayAnswer(true);
    answers.insert(answers.end(), a.begin(), a.end());
  }
  ASSERT_TRUE(client.Send(answers));
  ASSERT_TRUE(log_.WaitFor("[VarnelServer]: varnel向客户端发送请求成功!"));
  client.Close();
  EXPECT_TRUE(testing_support::WaitUntil([] { return Clients() == 0 && server::ClientThreadCount() == 0; }, 1500));
}

class IdleConcurrencyTest : public ServerFixture {
 protected:
  static constexpr std::uint32_t kLimitMs = 1500;
  server::ServerLimits Limits() const override {
    server::ServerLimits limits;
    limits.idleLimitMs = kLimitMs;
    return limits;
  }
};

// One client sends nothing, one only zeros (never a packet), one a data
// packet every 300 ms: the first two are closed once the limit has passed.
TEST_F(IdleConcurrencyTest, AConnectionWithoutAWholePacketForTheLimitIsClosed) {
  TestClient silent;
  ASSERT_TRUE(WaitForClients(1));
  TestClient zeros;
  ASSERT_TRUE(WaitForClients(2));
  TestClient busy;
  ASSERT_TRUE(WaitForClients(3));
  const std::uint32_t start = platform::clock::TickCount();
  bool closedEarly = false;
  for (int i = 0; platform::clock::TickCount() - start < 2 * kLimitMs; ++i) {
    zeros.Send(Bytes(16, 0x00));  // fails once the server has closed it
    if (i % 3 == 0) {
      ASSERT_TRUE(busy.Send(OneGroup(1, 1, 1, 1)));
      ASSERT_EQ(Accepted(), busy.Read(7));
    } else {
      platform::clock::SleepMs(100);
    }
    if (platform::clock::TickCount() - start < kLimitMs - 500) closedEarly |= Clients() != 3;
  }
  EXPECT_FALSE(closedEarly) << "nobody is closed before the limit";
  EXPECT_TRUE(silent.ClosedByServer(1000));
  EXPECT_TRUE(zeros.ClosedByServer(1000));
  EXPECT_EQ(2, log_.Count(kIdleClosed));
  EXPECT_TRUE(WaitForClients(1));
  ASSERT_TRUE(busy.Send(OneGroup(1, 1, 1, 1)));
  EXPECT_EQ(Accepted(), busy.Read(7)) << "a client sending packets stays";
}

using RelaySendConcurrencyTest = server_test::RelayWalkFixture;

// Relay packets of 59 bytes to a client that answers each but never reads:
// when its buffers fill, a send stops part way through a packet.
TEST_F(RelaySendConcurrencyTest, AClientWhoseRelaySendIsCutShortIsDropped) {
  if (!testing_support::TimedOutSendsAreCutShort()) GTEST_SKIP() << "a send that times out fails here";
  Bytes payload(54);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes packet = Packet(server::kTypeRelay, payload);
  ASSERT_EQ(59u, packet.size());
  ASSERT_NO_FATAL_FAILURE(AddClients(1));
  ListThem();
  server::ClientRecord& client = *records[0];
  for (int i = 0; i < 1000000 && !client.retired.load(); ++i) {
    {
      std::lock_guard<std::mutex> relay(server::RelayLock());
      client.sendCount = 0;  // as if it had accepted the last one
    }
    server::RelayToClients(packet);
  }
  ASSERT_TRUE(client.retired.load()) << "its buffers never filled";
  EXPECT_EQ(1, log.Count("[VarnelServer_ToMorva]: 0x70命令只发送了一部分，关闭该客户端！"));
  EXPECT_FALSE(log.Contains("[VarnelServer_ToMorva]: Morva软件客户端没有socket连接服务器！"))
      << "dropped at the send cut short, not at a later one that failed";
  std::lock_guard<std::mutex> list(server::ClientListLock());
  EXPECT_TRUE(server::ClientList().empty());
}

}  // namespace
