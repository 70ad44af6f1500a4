// The local client server over real loopback connections: data packets,
// acknowledgements, bad input, the relay's resends and the clients' lifecycle.
// Threaded: the suites are named ...Concurrency... so they also run under TSan.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hid/dispatch_tv_report.h"
#include "server/server_fixture.h"

namespace {

using server_test::Accepted;
using server_test::Bytes;
using server_test::kRelayed;
using server_test::OneGroup;
using server_test::Packet;
using server_test::Rejected;
using server_test::RelayAnswer;
using server_test::ServerFixture;
using server_test::TestClient;

using ServerConcurrencyTest = ServerFixture;

TEST_F(ServerConcurrencyTest, DataPacketBecomesAScaledReportAndIsAccepted) {
  TestClient client;
  ASSERT_TRUE(client.connected());
  const Bytes packet = OneGroup(960, 540, 1919, 1079);
  // Length 9 is one kind byte and the 8 bytes of a group. Checking it here separates a badly built
  // test packet from a server that misreads a good one.
  ASSERT_EQ((Bytes{0xA5, 0xA5, 0x00, 0x09}), Bytes(packet.begin(), packet.begin() + 4));
  ASSERT_TRUE(client.Send(packet));
  EXPECT_EQ(Accepted(), client.Read(7));
  if (HasBoard()) {
    // The acknowledgement alone does not show that the report has been written, so the report is
    // waited for.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return DataReports().size() == 1; }, 2000));
    auto reports = DataReports();
    EXPECT_EQ((Bytes{0xF1, 0x55, 0x00, 11, 0xC5, 1, 0, 0x00, 0x40, 0x00, 0x40, 0xEE, 0x7F, 0xE1, 0x7F, 0}),
              Bytes(reports[0].begin(), reports[0].begin() + 16));
  } else {
    EXPECT_TRUE(log_.WaitFor("[VarnelServer_WriteMorvaData]: 触摸设备打开错误，请检查设备连接！"))
        << "no HID device: the data is dropped, yet accepted";
  }
  // These lines are looked up without a wait, so the server must have logged them by the time the
  // answer and the report or its error line have been seen.
  EXPECT_TRUE(log_.Contains("[VarnelServer]: 接受客户端到数据包头!"));
  EXPECT_TRUE(log_.Contains("[VarnelServer]: 获取客户端的正常处理数据!"));
  EXPECT_TRUE(log_.Contains("[客户端向varnel发送请求命令]: " + core::HexText(packet.data(), static_cast<int>(packet.size()))));
}

TEST_F(ServerConcurrencyTest, AcceptingAClientLogsItAndAnnouncesItToTheMainboard) {
  TestClient client;
  ASSERT_TRUE(client.connected());
  // A connection can be complete for the client while it still sits in the listener's backlog, so
  // the test waits until the server has listed it.
  ASSERT_TRUE(WaitForClients(1));
  EXPECT_TRUE(log_.WaitFor("[varnelServer_SocketStart]: 有新的客户端连接服务器!"));
  EXPECT_TRUE(log_.WaitFor("[VarnelServer]: 进入服务器socket消息处理中心！"));
  bool peerLine = false;
  // The client's port differs from run to run, so only the start of the line is compared; rfind
  // with position 0 matches nowhere but at the beginning.
  for (const auto& m : log_.Messages()) peerLine |= m.rfind("[varnelServer_SocketStart]: 客户端IP: 127.0.0.1，端口：", 0) == 0;
  EXPECT_TRUE(peerLine);
  if (HasBoard()) {
    EXPECT_TRUE(board_->WaitForWrites("sim/tv", 1, 2000));
    // The announcement has to be the first write on the channel, ahead of any data report.
    EXPECT_EQ(testing_support::Report({0xF1, 0x55, 0x00, 0x01, 0xC6}), board_->WritesTo("sim/tv")[0].bytes);
    // SetUp stores 0 before the server starts, so another value comes from a client that connected
    // in this test.
    EXPECT_NE(0u, server::LastClientConnectTick().load());
  } else {
    EXPECT_EQ(0u, server::LastClientConnectTick().load()) << "set only while the TV command channel is open";
  }
}

// Each case sends `bad`, then a good packet on the same connection; the good
// one is still understood. Every bad input leaves the process and the server running.
TEST_F(ServerConcurrencyTest, BadInputIsAnsweredAsTheProtocolSaysAndTheStreamRecovers) {
  Bytes wrongSum = OneGroup(1, 2, 3, 4);
  wrongSum.back() ^= 0x01;
  // The length and checksum are right and only the kind byte is not, so the rejection comes from
  // the kind check.
  const Bytes kind2 = Packet(0x00, {0x02, 1, 2, 3, 4, 5, 6, 7, 8});
  // A valid packet of length 0, which leaves the server no kind byte to read.
  const Bytes empty = Packet(0x00, {});
  // The junk case ends in a lone A5, so the good packet after it makes the stream A5 A5 A5 and the
  // reader must move on by one byte to find the real header. For the acknowledgement of length 3,
  // the four bytes after its header have to be passed over before the good packet is found.
  struct Case {
    const char* name;
    Bytes bad;
    Bytes answer;         // what the server sends for the bad input
    const char* logLine;  // a line it logs for it, or nullptr
  } cases[] = {
      {"wrong checksum", wrongSum, Rejected(), "[VarnelServer]: 客户端在传输数据是丢失，请重新发送数据!"},
      {"kind 02", kind2, Rejected(), "[VarnelServer]: 客户发送乱码数据!"},
      {"no kind byte", empty, Rejected(), "[VarnelServer]: 客户发送乱码数据!"},
      {"junk before a header", {0x00, 0x13, 0xA5}, {}, nullptr},
      {"one junk byte", {0x42}, {}, nullptr},
      {"acknowledgement of length 3", {0xA5, 0xA5, 0xFF, 0x03, 0x01, 0x01, 0x05, 0x00}, {}, nullptr},
      {"unknown type", {0xA5, 0xA5, 0x07, 0x00}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases expect the same log line, so without this the second could pass on the line of the
    // first.
    log_.Clear();
    TestClient client;
    ASSERT_TRUE(client.connected());
    // Counted anew for each case, because the good packet of every earlier case has added a
    // report.
    const std::size_t before = DataReports().size();
    ASSERT_TRUE(client.Send(c.bad));
    // An answer to input that should get none is caught as well: it would arrive ahead of the
    // acknowledgement read at the end of the case.
    if (!c.answer.empty()) {
      EXPECT_EQ(c.answer, client.Read(7));
    }
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log_.WaitFor(c.logLine));
    }
    // That nothing was written can only be seen after giving a wrong report time to appear.
    platform::clock::SleepMs(50);
    EXPECT_EQ(before, DataReports().size()) << "nothing written for bad input";
    ASSERT_TRUE(client.Send(OneGroup(960, 540, 960, 540)));
    EXPECT_EQ(Accepted(), client.Read(7));
    if (HasBoard()) {
      EXPECT_TRUE(testing_support::WaitUntil([&] { return DataReports().size() == before + 1; }, 2000));
    }
  }
}

TEST_F(ServerConcurrencyTest, APacketSplitAtEveryByteBoundaryIsPutTogether) {
  const Bytes packet = OneGroup(960, 540, 1919, 1079);
  TestClient client;
  ASSERT_TRUE(client.connected());
  // Neither piece is ever empty. The 14-byte packet gives 13 rounds on one connection, and so 13
  // reports at the end.
  for (std::size_t cut = 1; cut < packet.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(client.Send(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(cut))));
    platform::clock::SleepMs(30);  // the first piece arrives alone
    ASSERT_TRUE(client.Send(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(cut), packet.end())));
    EXPECT_EQ(Accepted(), client.Read(7));
  }
  if (HasBoard()) {
    EXPECT_TRUE(testing_support::WaitUntil([&] { return DataReports().size() == packet.size() - 1; }, 2000));
  }
  // The pauses of 30 ms are far below the wait for the rest of a packet, so no round may have run
  // into it.
  EXPECT_FALSE(log_.Contains("[DAVedezeVududi]: 接收不到剩余的数据包"));
}

TEST_F(ServerConcurrencyTest, TheRestOfAPacketThatNeverComesIsRejectedAfterASecond) {
  const Bytes packet = OneGroup(960, 540, 960, 540);
  TestClient client;
  ASSERT_TRUE(client.connected());
  // Eight of the 14 bytes: the header is complete and four payload bytes are there, so the wait
  // that runs out is the one for the data.
  ASSERT_TRUE(client.Send(Bytes(packet.begin(), packet.begin() + 8)));
  // The two waits bracket the limit: no answer within the first 700 ms, then the rejection within
  // 2 seconds more.
  EXPECT_TRUE(client.Silent(700)) << "the rest is waited for";
  EXPECT_EQ(Rejected(), client.Read(7, 2000));
  EXPECT_TRUE(log_.Contains("[DAVedezeVududi]: 接收不到剩余的数据包"));
  // A whole packet on the same connection shows that the eight old bytes were dropped and not put
  // in front of it.
  ASSERT_TRUE(client.Send(packet));
  EXPECT_EQ(Accepted(), client.Read(7));
}

TEST_F(ServerConcurrencyTest, ClientThatSendsHalfAPacketAndClosesIsRemoved) {
  {
    TestClient half;
    ASSERT_TRUE(half.connected());
    // Without this wait the client could be gone before it was ever listed, and the wait for zero
    // clients below would pass at once without testing the removal.
    ASSERT_TRUE(WaitForClients(1));
    const Bytes packet = OneGroup(1, 1, 1, 1);
    ASSERT_TRUE(half.Send(Bytes(packet.begin(), packet.begin() + 6)));
  }
  EXPECT_TRUE(WaitForClients(0));
  EXPECT_TRUE(log_.WaitFor("[VarnelServer]: 接收客户端数据段错误，关闭socket！"));
  // Leaving the list and ending the thread are separate events, so the thread count gets a wait of
  // its own.
  EXPECT_TRUE(testing_support::WaitUntil([] { return server::ClientThreadCount() == 0; }, 3000))
      << "its thread has ended and been joined";
  TestClient next;
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.Send(OneGroup(1, 1, 1, 1)));
  EXPECT_EQ(Accepted(), next.Read(7));
}

// Adds the relay's side to the running server: reports go in from the test's own thread while the
// server's client threads handle the answers.
class RelayConcurrencyTest : public ServerFixture {
 protected:
  // A 0x70 report given to the dispatcher as the main loop does.
  static void Relay(std::initializer_list<std::uint8_t> head) {
    auto report = hid::MakeReport(head);
    hid::DispatchTvReport(report);
  }
  // Takes the relay lock before the list lock, as the other tests that hold both do; the opposite
  // order in one place could deadlock. The index is the client's place in the list, so callers
  // wait for one client to be listed before connecting the next. An index past the end throws and
  // fails the test.
  static std::int32_t SendCountOf(std::size_t index) {
    std::lock_guard<std::mutex> relay(server::RelayLock());
    std::lock_guard<std::mutex> list(server::ClientListLock());
    return server::ClientList().at(index)->sendCount;
  }
};

TEST_F(RelayConcurrencyTest, EveryClientReceivesTheRelayPacket) {
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<TestClient>());
  ASSERT_TRUE(WaitForClients(3));
  Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  for (auto& c : clients) EXPECT_EQ(kRelayed, c->Read(kRelayed.size()));
  // Three clients give three success lines and three packet dumps. Nothing is waited for, so the
  // relay must have logged them by now.
  EXPECT_EQ(3, log_.Count("[VarnelServer_ToMorva]: varnel服务向Morva软件发送0x70参数成功！"));
  EXPECT_TRUE(log_.Contains("[收到电视传输触摸屏数据（0x70）]: 112233"));
  EXPECT_EQ(3, log_.Count("[0x70命令数据发送客户端]: a5a501031122336a"));
}

using RelayWalkConcurrencyTest = server_test::RelayWalkFixture;

// One client still owes an answer, one connection fails, one is served.
TEST_F(RelayWalkConcurrencyTest, AnUnconfirmedClientGetsNothingNewAndAFailingOneIsDroppedWhileTheNextIsServed) {
  ASSERT_NO_FATAL_FAILURE(AddClients(3));
  records[0]->sendCount = 1;           // its last packet is unanswered
  records[1]->connection.Shutdown();   // sends on it fail now
  ListThem();
  auto report = hid::MakeReport({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  hid::DispatchTvReport(report);

  std::uint8_t got[16] = {};
  auto served = peers[2].Receive(got, sizeof got, 2000);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(kRelayed, Bytes(got, got + served.value()));
  // The receive has to run out after 300 ms: the connection is still open but nothing was sent on
  // it.
  auto none = peers[0].Receive(got, sizeof got, 300);
  EXPECT_FALSE(none.ok()) << "nothing for the unconfirmed client";
  // The whole log in order, which also fixes the order of the walk. The report is logged once;
  // then come the waiting line of the first client, the dump and the failure of the second, and
  // the dump and the success of the third. The failure of the second does not end the walk.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "[收到电视传输触摸屏数据（0x70）]: 112233",
                                "[VarnelServer_ToMorva]: 0x70命令转发客户端时，还没发送成功，需要等待3次发送后在发下一次命令！",
                                "[0x70命令数据发送客户端]: a5a501031122336a",
                                "[VarnelServer_ToMorva]: Morva软件客户端没有socket连接服务器！",
                                "[0x70命令数据发送客户端]: a5a501031122336a",
                                "[VarnelServer_ToMorva]: varnel服务向Morva软件发送0x70参数成功！",
                            }));
  EXPECT_TRUE(records[1]->retired.load());
  // The relay has already retired this record, so a second attempt must report that there was
  // nothing left to do.
  EXPECT_FALSE(server::RetireClient(*records[1])) << "retired once";
  std::lock_guard<std::mutex> relay(server::RelayLock());
  std::lock_guard<std::mutex> list(server::ClientListLock());
  // The unconfirmed client stays listed although it was passed over, and the order of the others
  // is unchanged.
  ASSERT_EQ(2u, server::ClientList().size());
  EXPECT_EQ(records[0], server::ClientList()[0]);
  EXPECT_EQ(records[2], server::ClientList()[1]);
  // One transmission is now unanswered, the same state in which the first client was passed over.
  EXPECT_EQ(1, records[2]->sendCount);
  EXPECT_EQ(8u, server::LastRelayPacket().length);
}

TEST_F(RelayConcurrencyTest, ARejectingClientGetsThreeTransmissionsAndIsThenDropped) {
  TestClient client;
  ASSERT_TRUE(WaitForClients(1));
  Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  EXPECT_EQ(kRelayed, client.Read(kRelayed.size()));
  // The relay itself was the first transmission, and each of two rejections brings one more. The
  // third is not waited on: the server closes the connection without a third answer, which is why
  // the answer and failure lines below are counted as 2.
  for (int resend = 1; resend <= 2; ++resend) {
    SCOPED_TRACE(resend);
    ASSERT_TRUE(client.Send(RelayAnswer(false)));
    EXPECT_EQ(kRelayed, client.Read(kRelayed.size())) << "transmission " << resend + 1;
  }
  EXPECT_TRUE(client.ClosedByServer()) << "dropped after the third transmission";
  EXPECT_TRUE(log_.WaitFor("[VarnelServer]: 连续3次向客户端发送请求失败，请关闭socket重新连接！"));
  EXPECT_EQ(2, log_.Count("[客户端接收0x70命令的响应]: a5a5ff02010002"));
  EXPECT_EQ(2, log_.Count("[VarnelServer]: varnel向客户端发送请求失败!"));
  // This line belongs to the other way of losing a client, a failed receive. It must not appear
  // too when the server closes the connection itself.
  EXPECT_FALSE(log_.Contains("[VarnelServer]: 接收客户端数据段错误，关闭socket！")) << "retired once";
  EXPECT_TRUE(WaitForClients(0));
  std::lock_guard<std::mutex> relay(server::RelayLock());
  // Dropping the client also empties the shared last packet.
  EXPECT_EQ(0u, server::LastRelayPacket().length);
}

// Any client's confirmation empties the shared last relay packet, and a newer
// relay replaces it: a rejecting client is still sent the packet it rejected.
TEST_F(RelayConcurrencyTest, ARejectionIsAnsweredWithThePacketThatClientWasSent) {
  TestClient confirming;
  // Waiting between the two connections fixes their places: the confirming client is 0 and the
  // rejecting one is 1 in the SendCountOf calls below.
  ASSERT_TRUE(WaitForClients(1));
  TestClient rejecting;
  ASSERT_TRUE(WaitForClients(2));
  Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  EXPECT_EQ(kRelayed, confirming.Read(kRelayed.size()));
  EXPECT_EQ(kRelayed, rejecting.Read(kRelayed.size()));
  ASSERT_TRUE(confirming.Send(RelayAnswer(true)));
  // The answer is handled on another thread. Relaying before the count is back at 0 would pass
  // this client over and the read of the second packet would fail.
  ASSERT_TRUE(testing_support::WaitUntil([] { return SendCountOf(0) == 0; }));
  // The rejecting client has not answered yet, so this packet is not sent to it and the next thing
  // it reads is the resend.
  Relay({0xF0, 0x55, 0x00, 0x02, 0x70, 0x44, 0x55});  // the confirming client's next packet
  const Bytes second = {0xA5, 0xA5, 0x01, 0x02, 0x44, 0x55, 0x9C};
  EXPECT_EQ(second, confirming.Read(second.size()));
  ASSERT_TRUE(confirming.Send(RelayAnswer(true)));
  // Once this holds, the newer packet has been sent and confirmed, so the rejection that follows
  // can no longer be answered from the shared packet.
  ASSERT_TRUE(testing_support::WaitUntil([] { return SendCountOf(0) == 0; }));

  ASSERT_TRUE(rejecting.Send(RelayAnswer(false)));
  EXPECT_EQ(kRelayed, rejecting.Read(kRelayed.size())) << "its own packet, not an empty or a newer one";
  ASSERT_TRUE(rejecting.Send(RelayAnswer(true)));
  // An acceptance after a resend clears the count just as one after the first transmission does.
  ASSERT_TRUE(testing_support::WaitUntil([] { return SendCountOf(1) == 0; }));
  Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  EXPECT_EQ(kRelayed, rejecting.Read(kRelayed.size())) << "and it is served again afterwards";
}

TEST_F(RelayConcurrencyTest, AnAcceptedAnswerClearsTheMarkSoTheNextPacketGoesOut) {
  TestClient client;
  ASSERT_TRUE(WaitForClients(1));
  Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  EXPECT_EQ(kRelayed, client.Read(kRelayed.size()));
  // The mark: while the count is not 0, the relay passes this client over.
  EXPECT_EQ(1, SendCountOf(0));
  ASSERT_TRUE(client.Send(RelayAnswer(true)));
  ASSERT_TRUE(testing_support::WaitUntil([] { return SendCountOf(0) == 0; }));
  {
    // The inner block ends the lock before Relay is called on this same thread; a std::mutex
    // cannot be taken twice by its holder.
    std::lock_guard<std::mutex> relay(server::RelayLock());
    EXPECT_EQ(0u, server::LastRelayPacket().length);
  }
  // The same report again, which shows that an equal packet is sent anew and not taken for a
  // repeat.
  Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  EXPECT_EQ(kRelayed, client.Read(kRelayed.size()));
}

TEST_F(RelayConcurrencyTest, ManyClientsAtOnceAndManyConnectionCyclesLeaveNothingBehind) {
  {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < server::kMaxClients; ++i) clients.push_back(std::make_unique<TestClient>());
    ASSERT_TRUE(WaitForClients(server::kMaxClients, 10000));
    Relay({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
    for (auto& c : clients) EXPECT_EQ(kRelayed, c->Read(kRelayed.size()));
  }
  EXPECT_TRUE(WaitForClients(0, 10000));
  for (int i = 0; i < 1000; ++i) {
    log_.Clear();
    TestClient c;
    ASSERT_TRUE(c.connected()) << "cycle " << i;
    // Accepted before it goes, so the backlog of 5 never overflows (a
    // refused SYN is retried a second later, which would only slow the test).
    ASSERT_TRUE(log_.WaitFor("[varnelServer_SocketStart]: 有新的客户端连接服务器!", 3000));
  }
  EXPECT_TRUE(WaitForClients(0, 10000));
  EXPECT_TRUE(testing_support::WaitUntil([] { return server::ClientThreadCount() == 0; }, 10000));
  TestClient last;
  ASSERT_TRUE(last.Send(OneGroup(1, 1, 1, 1)));
  EXPECT_EQ(Accepted(), last.Read(7));
}

// A client that never reads: once its buffers are full, the relay's send to
// it gives up within the send timeout, it is dropped, and the next client
// is still served; the main loop is held for a bounded time only.
TEST_F(RelayWalkConcurrencyTest, AClientThatNeverReadsHoldsTheRelayOnlyForTheSendTimeout) {
  ASSERT_NO_FATAL_FAILURE(AddClients(2));
  // Fill the never-reading client's buffers.
  std::vector<std::uint8_t> chunk(64 * 1024, 0x5A);
  bool full = false;
  // Stops at the first send that fails. The 4000 rounds, 250 MiB at most, only keep the loop
  // finite should no send ever fail.
  for (int i = 0; i < 4000 && !full; ++i) full = !records[0]->connection.Send(chunk.data(), chunk.size()).ok();
  ASSERT_TRUE(full) << "a send gave up on the full buffers";
  // Listed only after the buffers are full, so the time spent filling them is not part of what is
  // measured below.
  ListThem();
  auto report = hid::MakeReport({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33});
  const std::uint32_t start = platform::clock::TickCount();
  hid::DispatchTvReport(report);
  // Unsigned subtraction gives the right span even if the tick counter wraps between the two
  // readings.
  const std::uint32_t spent = platform::clock::TickCount() - start;
  // One client is stuck, so one send timeout is allowed, with a second to spare for a busy
  // machine.
  EXPECT_LT(spent, server::kSendTimeoutMs + 1000u);
  std::uint8_t got[16] = {};
  auto served = peers[1].Receive(got, sizeof got, 2000);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(kRelayed, Bytes(got, got + served.value()));
  std::lock_guard<std::mutex> list(server::ClientListLock());
  // Only the stuck client is gone; the one listed after it was still reached by the same walk.
  ASSERT_EQ(1u, server::ClientList().size());
  EXPECT_EQ(records[1], server::ClientList()[0]);
  EXPECT_TRUE(records[0]->retired.load());
  EXPECT_TRUE(log.Contains("[VarnelServer_ToMorva]: Morva软件客户端没有socket连接服务器！"));
}

TEST(SocketConcurrencyTest, ASendToAPeerThatNeverReadsEndsWithinTheSendTimeout) {
  // This test binds the server's own fixed port, which the fixture's server uses too, so it must
  // hold the same lock.
  testing_support::MachineLock portLock{testing_support::kServerPortLock};
  auto listener = platform::sockets::Socket::CreateTcp();
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(listener.value().Bind(server::kListenAddress, server::kListenPort).ok());
  ASSERT_TRUE(listener.value().Listen(1).ok());
  // TestClient is given no address, so the listener has to stand on the server's port for it to
  // connect.
  TestClient sleeper;  // never reads
  ASSERT_TRUE(sleeper.connected());
  platform::sockets::PeerAddress peer;
  auto accepted = listener.value().Accept(peer, 2000);
  ASSERT_TRUE(accepted.ok());
  platform::sockets::Socket& conn = accepted.value();
  // Short, so that the send which finally gives up costs the test little time.
  ASSERT_TRUE(conn.SetSendTimeout(200).ok());
  std::vector<std::uint8_t> chunk(64 * 1024, 0x5A);
  bool failed = false;
  // At most 125 MiB are sent; if the buffers took all of it, failed would stay false and the last
  // check would report it.
  for (int i = 0; i < 2000 && !failed; ++i) {
    const std::uint32_t start = platform::clock::TickCount();
    auto sent = conn.Send(chunk.data(), chunk.size());
    const std::uint32_t spent = platform::clock::TickCount() - start;
    // Checked for every send, including those that succeed after waiting. The margin over 200 ms
    // allows for a slow machine.
    EXPECT_LT(spent, 1500u) << "a send blocked past its timeout";
    // An error and a send of zero bytes both count as giving up. A partial send does not, and the
    // loop goes on.
    failed = !sent.ok() || sent.value() == 0;
  }
  EXPECT_TRUE(failed) << "the buffers filled and a send gave up";
}

}  // namespace
