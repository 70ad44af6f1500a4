// Port discovery and the handshake: the request's exact bytes, the port list
// from the registry, confirmation among several ports, the give-up path, and
// where messages go before and after a port is confirmed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "serial/frame_format.h"
#include "serial/parse_comm_data.h"
#include "serial/serial_link.h"
#include "support/captured_log.h"
#include "support/serial_frame.h"
#include "support/serial_peer.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace {

using serial::SerialLink;
using testing_support::CapturedLog;
using testing_support::Frame;
using testing_support::SerialPeer;
using testing_support::TestPc;
using testing_support::WaitUntil;
namespace reg = platform::registry;

// The expected text is spelled out here instead of being taken from BuildHandshakeRequest, so the
// tests do not compare the builder with itself. The name is inserted without JSON escaping, which
// suits port names free of quotes and backslashes.
std::string HandshakeText(const std::string& name) {
  return "{\"com\":\"" + name + "\",\"commandItem\":\"HANDSHAKE\",\"commandType\":\"PcToAppRequest\",\"dataType\":\"data\"}\n";
}

const std::string kAppReply = R"({"commandType":"AppReply","commandItem":"HANDSHAKE"})";

TEST(HandshakeRequestTest, IsTheExactEnvelopeForThePort) {
  const std::string com3 = serial::BuildHandshakeRequest("COM3");
  EXPECT_EQ("{\"com\":\"COM3\",\"commandItem\":\"HANDSHAKE\",\"commandType\":\"PcToAppRequest\",\"dataType\":\"data\"}\n",
            com3);
  // These 90 bytes include the closing newline. In hex that is 5A (5 * 16 + 10), hence the digits
  // 005A in the frame below.
  EXPECT_EQ(90u, com3.size());
  auto frame = serial::BuildFrame(com3);
  EXPECT_EQ("MORVA005A" + com3, std::string(frame.begin(), frame.end()));
  // The name is copied in as it is, whether it looks like a Windows port, is a device path or is
  // empty.
  for (const std::string name : {"COM12", "/dev/pts/7", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(HandshakeText(name), serial::BuildHandshakeRequest(name));
  }
}

class ComPortListTest : public ::testing::Test {
 protected:
  TestPc pc;
};

TEST_F(ComPortListTest, PortsComeFromTheSerialCommValuesInRegistryOrder) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the real machine's port list is not ours to change";
  // The stale entry tells the outcomes apart: it survives when the key is missing, and it is gone
  // once a list has been read.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(-1, serial::ListComPorts(names));
  EXPECT_EQ(std::vector<std::string>{"stale"}, names);  // untouched when the key is missing

  const char* key = "HARDWARE\\DEVICEMAP\\SerialComm";
  // Serial1 is written before Serial0 so that the registry's order differs from a sorted one. COM3
  // must then come before COM1.
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, key, "\\Device\\Serial1", "COM3").ok());
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, key, "\\Device\\Serial0", "COM1").ok());
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, key, "\\Device\\VirtualSerial", "/dev/pts/9").ok());
  EXPECT_EQ(3, serial::ListComPorts(names));
  EXPECT_EQ((std::vector<std::string>{"COM3", "COM1", "/dev/pts/9"}), names);
}

TEST_F(ComPortListTest, PortsReadBeforeAFailedValueAreKept) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the real machine's port list is not ours to change";
  const char* key = "HARDWARE\\DEVICEMAP\\SerialComm";
  for (const char* device : {"\\Device\\Serial0", "\\Device\\Serial1", "\\Device\\Serial2"}) {
    ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, key, device, std::string("COM") + device[14]).ok());
  }
  struct Case {
    const char* failure;  // registry_enum_error: index, code, key
    int count;
    std::vector<std::string> names;
  };
  // The returned count includes the value that failed, but the list does not: a failure at index 2
  // gives 3 with two names, and one at index 0 gives 1 with none. The old entry is cleared even
  // then. The third row spells the key in lower case with a hive prefix and a trailing backslash
  // and still matches, while a failure set for another key changes nothing.
  const Case cases[] = {
      {"", 3, {"COM0", "COM1", "COM2"}},
      {"2 1018 HARDWARE\\DEVICEMAP\\SerialComm", 3, {"COM0", "COM1"}},
      {"1 234 hklm\\hardware\\devicemap\\serialcomm\\", 2, {"COM0"}},
      {"0 1018 HARDWARE\\DEVICEMAP\\SerialComm", 1, {}},
      {"1 1018 SOFTWARE\\Other", 3, {"COM0", "COM1", "COM2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    pc.SetSetting("registry_enum_error", c.failure);
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(c.count, serial::ListComPorts(names));
    EXPECT_EQ(c.names, names);
  }
}

// With no port to open, the start must end before any service is called and before anything is
// logged.
TEST_F(ComPortListTest, NoListedPortStartsNothing) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the real machine may list ports";
  CapturedLog log;
  bool called = false;
  serial::LinkServices services;
  // One flag serves all three callbacks, since a call to any of them is already a failure.
  services.startReportThread = [&] { called = true; };
  services.postReportMessage = [&](unsigned) { called = true; };
  services.startProcessWatch = [&] { called = true; };
  serial::StartSerialLink(services);
  EXPECT_FALSE(called);
  EXPECT_TRUE(serial::ProcessSerialLink().PortNames().empty());
  EXPECT_TRUE(log.Messages().empty());
}

// A link dispatching with the service's dispatcher over an empty registry,
// its replies going back through the link.
struct LinkHarness {
  // The registry is declared before the link and so destroyed after it, because the link's readers
  // may still be dispatching into it until the link has ended. It is empty, so orders are judged
  // by their type alone and no command ever runs.
  commands::CommandRegistry registry{commands::CommandRegistry::Table{}};
  std::unique_ptr<SerialLink> link;
  LinkHarness() {
    // The callback uses the link member it is being stored in. That works because no reader exists
    // until ports are opened, and by then the member is set. It also captures this, so the harness
    // must not be moved.
    link = std::make_unique<SerialLink>([this](const char* text, std::int32_t length) {
      bool parsed = false;
      // Two answers come back: the return value says that the type was handled, and the flag
      // reports separately on the parsing. Both go into the result, which lets the assembler tell
      // an unhandled message from noise.
      const bool handled = serial::DispatchCommData(
          text, length, registry, [this](std::string reply) { link->SendToMainboard(std::move(reply)); }, &parsed);
      return serial::FrameAssembler::DispatchResult(handled, parsed);
    });
  }
};

class SerialLinkConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below need no check of their
    // own.
    if (!SerialPeer::Available()) GTEST_SKIP() << "no pseudo-terminals on this system";
  }
  TestPc pc;
  CapturedLog log;
};

TEST_F(SerialLinkConcurrencyTest, EveryPortIsSentItsOwnHandshake) {
  // The peers are declared before the harness here and in the tests below, so the link is
  // destroyed first and its readers end while the other side of each port still exists.
  SerialPeer peers[3];
  LinkHarness h;
  std::vector<std::string> names;
  for (auto& p : peers) names.push_back(p.DevicePath());
  ASSERT_EQ(3, h.link->OpenPorts(names));
  for (auto& p : peers) {
    SCOPED_TRACE(p.DevicePath());
    // Each request names the port it is sent to, so a request delivered to the wrong port would
    // fail here even though its layout is right.
    const std::string expected = Frame(HandshakeText(p.DevicePath()));
    EXPECT_EQ(expected, p.Read(expected.size(), 5000));
  }
  std::vector<std::string> expectedLog;
  for (const auto& n : names) {
    expectedLog.push_back("Try Open " + n);
    expectedLog.push_back("串口 " + n + " 打开成功");
  }
  // The exact order shows that the ports are opened one after another: both lines of one port come
  // before the first line of the next.
  EXPECT_EQ(expectedLog, log.Messages());
  EXPECT_EQ(3u, h.link->PortNames().size());
}

TEST_F(SerialLinkConcurrencyTest, AnswerOnTheSecondOfThreePortsClosesTheOthers) {
  SerialPeer peers[3];
  LinkHarness h;
  std::vector<std::string> names;
  for (auto& p : peers) names.push_back(p.DevicePath());
  ASSERT_EQ(3, h.link->OpenPorts(names));
  // The handshake requests are read off first, so that the next bytes each peer delivers are those
  // of the report.
  for (auto& p : peers) p.Read(Frame(HandshakeText(p.DevicePath())).size(), 5000);

  // Before the answer, a report goes to every candidate.
  const std::string report = "{\"commandItem\":\"COLLECT_HARDWARE_INFO\",\"dataType\":\"data\"}\n";
  h.link->SendToMainboard(report);
  for (auto& p : peers) EXPECT_EQ(Frame(report), p.Read(Frame(report).size(), 5000));

  ASSERT_TRUE(peers[1].Write(Frame(kAppReply)));
  // The confirmation runs on a reader thread, so the test has to wait for its effects: first the
  // name, then the hang-up of the other two ports.
  ASSERT_TRUE(WaitUntil([&] { return h.link->RealComPortName() == names[1]; }));
  EXPECT_TRUE(peers[0].WaitHangUp(5000));
  EXPECT_TRUE(peers[2].WaitHangUp(5000));
  EXPECT_TRUE(peers[1].DeviceOpen());
  // The closing lines come from that thread as well, so one of them is awaited before any are
  // counted.
  ASSERT_TRUE(log.WaitFor("关闭无效串口 " + names[2]));
  EXPECT_TRUE(log.Contains("HandShakeSuccess 握手成功！"));
  EXPECT_EQ(1, log.Count("有效串口为 " + names[1]));
  EXPECT_EQ(1, log.Count("关闭无效串口 " + names[0]));
  EXPECT_EQ(0, log.Count("关闭无效串口 " + names[1]));
  // The closed ports stay in the map, with empty names.
  EXPECT_EQ(names.size(), h.link->PortNames().size());
  // The lookup goes by the name the port was opened under, so a closed port is still found
  // although its own name is now empty.
  EXPECT_EQ("", h.link->Port(names[0])->Name());
  EXPECT_EQ(names[1], h.link->Port(names[1])->Name());
  EXPECT_EQ(h.link->Port(names[1]), h.link->ConfirmedPort());

  // Later messages go to the confirmed port only, and it still dispatches.
  h.link->SendToMainboard(report);
  EXPECT_EQ(Frame(report), peers[1].Read(Frame(report).size(), 5000));
  // The registry is empty, so the order is answered with failed. The point is that the reply comes
  // back through the link to the confirmed port and not to the closed ones, which is checked last.
  ASSERT_TRUE(peers[1].Write(Frame(R"({"commandType":"AndroidCMD","commandItem":"START_MEETING_APP","commandText":"x"})")));
  const std::string reply =
      R"({"commandItem":"START_MEETING_APP","commandResult":"failed","commandText":"x","commandType":"AndroidCMD"})"
      "\n";
  EXPECT_EQ(Frame(reply), peers[1].Read(Frame(reply).size(), 5000));
  EXPECT_EQ("", peers[0].ReadFor(50));
  EXPECT_EQ("", peers[2].ReadFor(50));
}

// Confirmation depends on the message being handled, not on its being a handshake answer or on a
// command running: DISABLE_WIFI confirms although nothing is registered. A message of unknown type
// is dispatched without confirming, and a payload that does not begin with a brace is never
// dispatched.
TEST_F(SerialLinkConcurrencyTest, AnyHandledMessageConfirmsItsPort) {
  enum class Seen { Confirms, Dispatched, TakenForNoise };
  struct Case {
    std::string message;
    Seen seen;
  };
  const Case cases[] = {
      {R"({"commandType":"AppReply"})", Seen::Confirms},
      {R"({"commandType":"pcControl","commandItem":"DISABLE_WIFI"})", Seen::Confirms},
      {R"({"commandType":"pcControl","commandItem":"UPDATE_HARDWARE_INTERVAL","commandText":"1"})", Seen::Confirms},
      {R"({"commandType":"AndroidCMD","commandItem":"ANYTHING"})", Seen::Confirms},
      {R"({"commandType":"PcToAppRequest","commandItem":"HANDSHAKE"})", Seen::Dispatched},
      {"{not json at all", Seen::Dispatched},
      // Not an object: no message, so its header is taken for noise.
      {R"(["AppReply"])", Seen::TakenForNoise},
      {"not json at all", Seen::TakenForNoise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Every row needs fresh ports and a fresh link, because a link that has confirmed a port has
    // already closed the others.
    SerialPeer peers[2];
    LinkHarness h;
    ASSERT_EQ(2, h.link->OpenPorts({peers[0].DevicePath(), peers[1].DevicePath()}));
    ASSERT_TRUE(peers[1].Write(Frame(c.message)));
    if (c.seen == Seen::Confirms) {
      EXPECT_TRUE(WaitUntil([&] { return h.link->RealComPortName() == peers[1].DevicePath(); }));
      EXPECT_TRUE(peers[0].WaitHangUp(5000));
    } else {
      // The length is part of both log lines: "not json at all" has 15 characters, so its line
      // reads length 15.
      const std::string size = std::to_string(c.message.size());
      ASSERT_TRUE(log.WaitFor(c.seen == Seen::Dispatched
                                  ? "ParseCommData start : " + size + ", " + c.message
                                  : "false frame header, length " + size +
                                        ": the payload does not begin with {, searching on after its tag"));
      // Nothing signals that a confirmation did not happen. The awaited line can be written before
      // the dispatch result has been acted on, so a wrong confirmation is given 50 ms to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ("", h.link->RealComPortName());
      EXPECT_EQ(nullptr, h.link->ConfirmedPort());
      EXPECT_TRUE(peers[0].DeviceOpen());
    }
    log.Clear();
  }
}

TEST_F(SerialLinkConcurrencyTest, AnswerInTheFirstPeriodEndsTheHandshakeAtRound99) {
  SerialPeer peer;
  LinkHarness h;
  ASSERT_EQ(1, h.link->OpenPorts({peer.DevicePath()}));
  serial::HandshakeTiming timing;
  // The period is long enough for the test to read the first request and answer it before the
  // first round is over.
  timing.periodMs = 300;
  // No services are passed, since only the give-up path stops anything and this handshake
  // succeeds.
  std::thread handshake([&] { h.link->CheckUartHandShake(timing, {}); });
  const std::string request = Frame(HandshakeText(peer.DevicePath()));
  EXPECT_EQ(request, peer.Read(request.size(), 5000));
  ASSERT_TRUE(peer.Write(Frame(kAppReply)));
  handshake.join();
  const std::string name = peer.DevicePath();
  // The count runs down: it stands at 99 when the answer comes in the first period, and reaches 0
  // in the next test, where all rounds go unanswered.
  EXPECT_TRUE(log.Contains("CheckUartHandShake, count:99"));
  EXPECT_TRUE(log.Contains("CheckUartHandShake, g_RealComPortName : " + name));
  EXPECT_TRUE(log.Contains("CheckUartHandShake, success find the right com port : " + name));
  // The round after the answer was still sent.
  EXPECT_EQ(request, peer.Read(request.size(), 5000));
  EXPECT_EQ(1u, h.link->PortNames().size());
}

TEST_F(SerialLinkConcurrencyTest, NoAnswerStopsEverythingAndEmptiesTheMap) {
  SerialPeer peers[2];
  LinkHarness h;
  ASSERT_EQ(2, h.link->OpenPorts({peers[0].DevicePath(), peers[1].DevicePath()}));
  serial::HandshakeTiming timing;
  // These values keep the give-up path short: five rounds of 20 ms and a last wait of 50 ms, about
  // 150 ms in all.
  timing.periodMs = 20;
  timing.rounds = 5;
  timing.graceMs = 50;
  std::vector<std::string> calls;
  std::mutex m;
  serial::LinkServices services;
  services.stopReportThread = [&] {
    std::lock_guard<std::mutex> g(m);
    calls.push_back("stop reports");
  };
  services.stopProcessWatch = [&] {
    std::lock_guard<std::mutex> g(m);
    calls.push_back("stop watch");
  };
  std::thread handshake([&] { h.link->CheckUartHandShake(timing, services); });
  handshake.join();

  // Giving up removes the ports from the map, unlike a confirmation, which leaves the closed ones
  // in it under empty names.
  EXPECT_TRUE(h.link->PortNames().empty());
  EXPECT_EQ(nullptr, h.link->ConfirmedPort());
  EXPECT_EQ((std::vector<std::string>{"stop reports", "stop watch"}), calls);
  for (auto& p : peers) {
    SCOPED_TRACE(p.DevicePath());
    // The first request and one per round, then the port is closed.
    std::string expected;
    // With five rounds this makes six requests for each port, joined into one text so that a
    // missing or damaged one shows.
    for (int i = 0; i < 1 + timing.rounds; ++i) expected += Frame(HandshakeText(p.DevicePath()));
    EXPECT_EQ(expected, p.Read(expected.size(), 5000));
    EXPECT_TRUE(p.WaitHangUp(5000));
  }
  auto lines = log.Messages();
  const std::vector<std::string> tail{
      "CheckUartHandShake, count:0", "CheckUartHandShake, g_RealComPortName : ",
      "CheckUartHandShake, fail to find the right com port, now close all uart threads and times"};
  // This has to end the test when there are too few lines, because the next statement steps back
  // three places from the end.
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(tail, std::vector<std::string>(lines.end() - 3, lines.end()));
  // After giving up every text is dropped; nothing may fail.
  h.link->SendToMainboard("{}\n");
  for (auto& p : peers) EXPECT_EQ("", p.ReadFor(30));
}

TEST_F(SerialLinkConcurrencyTest, AnswerInTheGraceAfterTheLastRoundStillConfirms) {
  SerialPeer peers[2];
  LinkHarness h;
  ASSERT_EQ(2, h.link->OpenPorts({peers[0].DevicePath(), peers[1].DevicePath()}));
  serial::HandshakeTiming timing;
  timing.periodMs = 20;
  timing.rounds = 3;
  // The last wait is long so that the answer, sent only after the rounds are over, arrives well
  // within it.
  timing.graceMs = 1000;
  // The counter is raised on the handshake thread, hence the atomic. It must stay 0, because a
  // late answer still counts as success and the services go on running.
  std::atomic<int> stops{0};
  serial::LinkServices services;
  services.stopReportThread = [&] { ++stops; };
  services.stopProcessWatch = [&] { ++stops; };
  std::thread handshake([&] { h.link->CheckUartHandShake(timing, services); });
  // The rounds are over and nothing answered: the last wait has begun.
  const bool roundsOver = log.WaitFor("CheckUartHandShake, g_RealComPortName : ");
  if (roundsOver) peers[1].Write(Frame(kAppReply));
  handshake.join();
  // The result of the wait is checked only after the join. Leaving the test earlier would destroy
  // a thread that is still joinable, which ends the whole process.
  ASSERT_TRUE(roundsOver);
  const std::string name = peers[1].DevicePath();
  EXPECT_EQ(name, h.link->RealComPortName());
  EXPECT_TRUE(log.Contains("CheckUartHandShake, success find the right com port : " + name));
  EXPECT_FALSE(log.Contains("CheckUartHandShake, fail to find the right com port, now close all uart threads and times"));
  EXPECT_EQ(0, stops.load());
  // Both ports stay in the map, although the one that did not answer has been closed.
  EXPECT_EQ(2u, h.link->PortNames().size());
  EXPECT_TRUE(peers[1].DeviceOpen());
  EXPECT_TRUE(peers[0].WaitHangUp(5000));
}

TEST_F(SerialLinkConcurrencyTest, TwoPortsAnsweringAtOnceConfirmExactlyOne) {
  // The outcome depends on how the two readers interleave, so the race is run eight times with new
  // ports and a new link.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    log.Clear();
    SerialPeer peers[2];
    LinkHarness h;
    ASSERT_EQ(2, h.link->OpenPorts({peers[0].DevicePath(), peers[1].DevicePath()}));
    std::thread a([&] { peers[0].Write(Frame(kAppReply)); });
    std::thread b([&] { peers[1].Write(Frame(kAppReply)); });
    a.join();
    b.join();
    ASSERT_TRUE(WaitUntil([&] { return !h.link->RealComPortName().empty(); }));
    // Either port may win. The loser is then 1 - winner, and it must be closed even though it sent
    // a valid answer too.
    const int winner = h.link->RealComPortName() == peers[0].DevicePath() ? 0 : 1;
    EXPECT_TRUE(peers[1 - winner].WaitHangUp(5000));
    EXPECT_TRUE(peers[winner].DeviceOpen());
    EXPECT_TRUE(log.WaitFor("关闭无效串口 " + peers[1 - winner].DevicePath()));
    int confirmations = 0;
    // Only lines that begin with the confirmation text are counted. A second reader confirming as
    // well would make the sum 2.
    for (const auto& l : log.Messages()) confirmations += l.rfind("有效串口为 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1, confirmations);
  }
}

TEST_F(SerialLinkConcurrencyTest, StartRunsTheServicesInOrderOncePortsAreOpen) {
  SerialPeer peer;
  std::vector<std::string> calls;
  std::mutex m;
  auto record = [&](const std::string& what) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(what);
  };
  // The order recorded below is part of the contract: the report thread is started before the four
  // messages are posted, and the process watch comes last.
  serial::LinkServices services;
  services.startReportThread = [&] { record("start reports"); };
  services.postReportMessage = [&](unsigned message) { record(std::to_string(message)); };
  services.startProcessWatch = [&] { record("start watch"); };
  serial::HandshakeTiming timing;
  timing.periodMs = 20;
  timing.reportPauseMs = 1;
  {
    LinkHarness h;
    // When no port opens, Start must return without calling a service or starting the handshake,
    // and the log holds just the attempt and its reason.
    h.link->Start({"/dev/varnel-no-such-port"}, timing, services);
    EXPECT_TRUE(calls.empty());
    // The reason is taken from the same helper the link uses, so the expected line does not depend
    // on the system's wording of error 2.
    const std::string why = serial::GetErrorText(2).value_or("");
    EXPECT_EQ((std::vector<std::string>{"Try Open /dev/varnel-no-such-port", "串口打开失败，错误原因 : " + why}),
              log.Messages());
  }
  {
    LinkHarness h;
    h.link->Start({peer.DevicePath()}, timing, services);
    // The calls are compared as soon as Start returns, so it has to run all the services itself
    // before it does.
    EXPECT_EQ((std::vector<std::string>{"start reports", "1226", "1225", "1227", "1228", "start watch"}), calls);
    // The handshake thread runs: a second request arrives after the first.
    const std::string request = Frame(HandshakeText(peer.DevicePath()));
    // The first request is sent when the port is opened and the second by the handshake's first
    // round, 20 ms being the period set above.
    EXPECT_EQ(request + request, peer.Read(2 * request.size(), 5000));
  }
}

TEST_F(SerialLinkConcurrencyTest, PortListedTwiceIsUsedOnce) {
  SerialPeer peer;
  LinkHarness h;
  // The second entry is passed over rather than reported as a failure, so the count is that of
  // ports opened and not of names given.
  EXPECT_EQ(1, h.link->OpenPorts({peer.DevicePath(), peer.DevicePath()}));
  EXPECT_EQ(std::vector<std::string>{peer.DevicePath()}, h.link->PortNames());
  const std::string request = Frame(HandshakeText(peer.DevicePath()));
  // The read asks for twice the size of a request and waits 300 ms. Getting just one shows that no
  // second one was sent for the repeated name.
  EXPECT_EQ(request, peer.Read(2 * request.size(), 300));
}

}  // namespace
