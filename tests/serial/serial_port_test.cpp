// The COM-port driver: its pure decisions (write chunks, queue sizes, line
// settings, device paths), and on a pseudo-terminal its open, configuration,
// writer, reader and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/serial.h"
#include "serial/queue_frame.h"
#include "serial/serial_link.h"
#include "serial/serial_port.h"
#include "support/captured_log.h"
#include "support/serial_frame.h"
#include "support/serial_peer.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace {

using serial::SerialPort;
using testing_support::CapturedLog;
using testing_support::Frame;
using testing_support::SerialPeer;
using testing_support::TestPc;
using testing_support::WaitUntil;

TEST(SerialPortTest, WritesGoInChunksOf4096AndEndWithTheRemainder) {
  struct Case {
    std::uint32_t length;
    std::vector<std::uint32_t> chunks;
  };
  const Case cases[] = {
      {0, {0}},
      {1, {1}},
      {4095, {4095}},
      {4096, {4096, 0}},
      {4097, {4096, 1}},
      {8192, {4096, 4096, 0}},  // two whole chunks, then a zero-length write
      {8193, {4096, 4096, 1}},
      {65544, std::vector<std::uint32_t>(16, 4096)},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.length);
    if (c.length == 65544) c.chunks.push_back(8);
    EXPECT_EQ(c.chunks, serial::WriteChunks(c.length));
  }
}

TEST(SerialPortTest, DriverQueueSizeFollowsTheDriversMaximum) {
  struct Case {
    std::uint32_t driverMaximum;
    std::uint32_t chosen;
  };
  const Case cases[] = {{0, 65536}, {4096, 4096}, {65535, 65535}, {65536, 65536}, {1u << 20, 65536}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driverMaximum);
    EXPECT_EQ(c.chosen, serial::ChooseQueueSize(65536, c.driverMaximum));
  }
}

TEST(SerialPortTest, LineSettingsSet115200EightNoneOneAndKeepTheRest) {
  platform::serial::LineSettings read;
  read.length = 12;
  read.baudRate = 9600;
  read.binary = 0;
  read.parityCheck = 0;
  read.outxCtsFlow = 1;
  read.outxDsrFlow = 1;
  read.dtrControl = 2;
  read.dsrSensitivity = 1;
  read.txContinueOnXoff = 1;
  read.outX = 1;
  read.inX = 1;
  read.errorCharReplace = 1;
  read.nullStrip = 1;
  read.rtsControl = 3;
  read.abortOnError = 1;
  read.dummy2 = 0x1FFFF;
  read.reserved = 7;
  read.xonLim = 2048;
  read.xoffLim = 512;
  read.byteSize = 7;
  read.parity = 2;
  read.stopBits = 2;
  read.xonChar = 'a';
  read.xoffChar = 'b';
  read.errorChar = 'c';
  read.eofChar = 'd';
  read.evtChar = 'e';
  read.reserved1 = 9;

  auto set = serial::LinkLineSettings(read);
  // Changed.
  EXPECT_EQ(28u, set.length);
  EXPECT_EQ(115200u, set.baudRate);
  EXPECT_EQ(1, set.binary);
  EXPECT_EQ(1, set.parityCheck);
  EXPECT_EQ(0u, set.dummy2);
  EXPECT_EQ(0, set.reserved);
  EXPECT_EQ(0, set.reserved1);
  EXPECT_EQ(8, set.byteSize);
  EXPECT_EQ(0, set.parity);
  EXPECT_EQ(0, set.stopBits);
  // Left as the driver reported them: no flow control is imposed or removed here.
  EXPECT_EQ(1, set.outxCtsFlow);
  EXPECT_EQ(1, set.outxDsrFlow);
  EXPECT_EQ(2, set.dtrControl);
  EXPECT_EQ(1, set.dsrSensitivity);
  EXPECT_EQ(1, set.txContinueOnXoff);
  EXPECT_EQ(1, set.outX);
  EXPECT_EQ(1, set.inX);
  EXPECT_EQ(1, set.errorCharReplace);
  EXPECT_EQ(1, set.nullStrip);
  EXPECT_EQ(3, set.rtsControl);
  EXPECT_EQ(1, set.abortOnError);
  EXPECT_EQ(2048, set.xonLim);
  EXPECT_EQ(512, set.xoffLim);
  EXPECT_EQ('a', set.xonChar);
  EXPECT_EQ('b', set.xoffChar);
  EXPECT_EQ('c', set.errorChar);
  EXPECT_EQ('d', set.eofChar);
  EXPECT_EQ('e', set.evtChar);
}

TEST(SerialPortTest, DevicePathAddsTheNamespaceOnlyWhereWindowsNeedsIt) {
  struct Case {
    std::string name;
    std::string windows;
  };
  const Case cases[] = {
      {"COM1", "COM1"},           {"COM9", "COM9"},          {"COM10", "\\\\.\\COM10"}, {"com12", "\\\\.\\com12"},
      {"COM256", "\\\\.\\COM256"}, {"COM09", "COM09"},        {"COMX1", "COMX1"},        {"/dev/pts/3", "/dev/pts/3"},
      {"\\\\.\\COM11", "\\\\.\\COM11"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Linux build opens registry values as they are: they are device paths.
    EXPECT_EQ(TestPc::Simulated() ? c.name : c.windows, platform::serial::DevicePath(c.name));
  }
}

TEST(SerialPortTest, ErrorTextsComeWithoutLineBreaks) {
  for (std::uint32_t code : {2u, 5u, 13u}) {
    SCOPED_TRACE(code);
    auto text = serial::GetErrorText(code);
    ASSERT_TRUE(text.has_value());
    ASSERT_FALSE(text->empty());
    EXPECT_NE('\n', text->back());
    EXPECT_NE('\r', text->back());
  }
  EXPECT_FALSE(serial::GetErrorText(0x3FFFFFFFu).has_value());
}

class SerialDeviceTest : public ::testing::Test {
 protected:
  TestPc pc;
  CapturedLog log;
};

TEST_F(SerialDeviceTest, MissingDeviceFailsWithTheOsCode) {
  SerialPort port;
  const std::string name = TestPc::Simulated() ? "/dev/varnel-no-such-port" : "COM250";
  EXPECT_FALSE(port.Open(name));
  EXPECT_EQ(2u, port.lastError.load());  // ENOENT and ERROR_FILE_NOT_FOUND alike
  EXPECT_EQ("", port.Name());
}

TEST_F(SerialDeviceTest, DeviceThatIsNoPortIsClosedWhenItsSettingsCannotBeRead) {
  // A plain file opens like a device but has no line settings.
  const std::string windowsPath = pc.Scratch() + "not-a-port";
  { std::ofstream(platform::files::NativePath(windowsPath)) << "x"; }
  // Port names are host names: a device path on Linux.
  const std::string file = TestPc::Simulated() ? platform::files::NativePath(windowsPath) : windowsPath;
  SerialPort port;
  ASSERT_TRUE(port.Open(file));
  EXPECT_EQ(file, port.Name());
  EXPECT_FALSE(port.ApplyLineSettings());
  EXPECT_NE(0u, port.lastError.load());
  EXPECT_EQ("", port.Name());  // closed, and nothing was logged by the driver
  EXPECT_FALSE(port.device.IsOpen());
  EXPECT_TRUE(log.Messages().empty());
}

class SerialPortConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SerialPeer::Available()) GTEST_SKIP() << "no pseudo-terminals on this system";
  }
  TestPc pc;
  CapturedLog log;
};

TEST_F(SerialPortConcurrencyTest, LineSettingsReachTheDevice) {
  // What another program left on the line: the port must end up at 115,200
  // baud 8-N-1 whatever it was, and keep the flow control it found (Windows
  // keeps it as read; the Linux backend always makes the line raw). A pty
  // always carries 8 data bits without parity, so those cannot be left wrong.
  struct Case {
    const char* name;
    testing_support::PeerLineState before;
  };
  const Case cases[] = {
      {"9600, two stop bits", {9600, 8, 'N', 2, false, false, false}},
      {"57600", {57600, 8, 'N', 1, false, false, false}},
      {"115200 already", {115200, 8, 'N', 1, false, false, false}},
      {"XON/XOFF both ways", {19200, 8, 'N', 2, true, true, false}},
      {"XON/XOFF on output", {38400, 8, 'N', 1, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialPeer peer;
    ASSERT_TRUE(peer.SetLineState(c.before));
    SerialPort port;
    ASSERT_TRUE(port.Open(peer.DevicePath()));
    auto read = port.device.GetState();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(c.before.baud, read.value().baudRate);
    EXPECT_EQ(c.before.stopBits == 2 ? 2 : 0, read.value().stopBits);
    ASSERT_TRUE(port.ApplyLineSettings());

    // Read back through the driver.
    auto set = port.device.GetState();
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(115200u, set.value().baudRate);
    EXPECT_EQ(8, set.value().byteSize);
    EXPECT_EQ(0, set.value().parity);
    EXPECT_EQ(0, set.value().stopBits);
    EXPECT_EQ(1, set.value().binary);
    const bool keepsFlowControl = !TestPc::Simulated();
    EXPECT_EQ(keepsFlowControl && c.before.xonOutput ? 1 : 0, set.value().outX);
    EXPECT_EQ(keepsFlowControl && c.before.xonInput ? 1 : 0, set.value().inX);
    EXPECT_EQ(0, set.value().outxCtsFlow);

    // And on the line itself.
    const auto line = peer.LineState();
    EXPECT_EQ(115200u, line.baud);
    EXPECT_EQ(8, line.dataBits);
    EXPECT_EQ('N', line.parity);
    EXPECT_EQ(1, line.stopBits);
    EXPECT_EQ(keepsFlowControl && c.before.xonOutput, line.xonOutput);
    EXPECT_EQ(keepsFlowControl && c.before.xonInput, line.xonInput);
    EXPECT_FALSE(line.rtsCts);
    EXPECT_TRUE(port.Close());
  }
}

TEST_F(SerialPortConcurrencyTest, QueuedFramesLeaveWholeAndInOrder) {
  SerialPeer peer;
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings());
  const std::string payloads[] = {"{\"a\":1}\n", std::string(8183, 'w'), "", std::string(300, 'x'),
                                  std::string("bin\0\x11\x13\r\n", 8)};
  std::string expected;
  for (const auto& p : payloads) {
    serial::QueueFrame(port, p);
    expected += Frame(p);
  }
  EXPECT_EQ(expected, peer.Read(expected.size(), 5000));
  EXPECT_EQ("", peer.ReadFor(100));  // nothing more
  EXPECT_TRUE(port.Close());
  EXPECT_EQ("", port.Name());
  EXPECT_TRUE(peer.WaitHangUp(2000));
}

TEST_F(SerialPortConcurrencyTest, OversizedPayloadAndClosedPortAreRefusedWithALine) {
  SerialPeer peer;
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings());
  serial::QueueFrame(port, std::string(65536, 'o'));
  EXPECT_TRUE(log.Contains("QueueFrame refuses a payload of 65536 bytes, at most 65535 fit a frame"));
  serial::QueueFrame(port, std::string(65535, 'k'));
  EXPECT_EQ(Frame(std::string(65535, 'k')), peer.Read(65535 + 9, 10000));
  ASSERT_TRUE(port.Close());
  serial::QueueFrame(port, "late");
  EXPECT_TRUE(log.Contains("QueueFrame: port closed, 4-byte payload dropped"));
}

// The sequence numbers of the report-sized frames in `bytes`, in order.
std::vector<int> Sequence(const std::string& bytes, const std::string& prefix) {
  std::vector<int> numbers;
  for (std::size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
    numbers.push_back(std::stoi(bytes.substr(at + prefix.size(), 6)));
  }
  return numbers;
}

TEST_F(SerialPortConcurrencyTest, QueueOfAPortNobodyReadsIsBoundedAndDropsItsOldestFrames) {
  SerialPeer peer;
  SerialPort port;
  // Opened but not configured: no writer takes frames yet, as none could
  // while the peer reads nothing.
  ASSERT_TRUE(port.Open(peer.DevicePath()));
  const std::string line = "QueueFrame: " + peer.DevicePath() +
                           " is not read, its queue holds 1048576 bytes at most; dropping its oldest frames";
  // About the size of a report.
  const std::string prefix = "{\"n\":";
  const std::string padding(150, 'r');
  auto payload = [&](int n) {
    char number[8];
    std::snprintf(number, sizeof number, "%06d", n);
    return prefix + number + ",\"p\":\"" + padding + "\"}\n";
  };
  const std::size_t frameSize = Frame(payload(0)).size();
  // Twice what the queue holds.
  const int count = static_cast<int>(2 * serial::kMaxQueuedBytes / frameSize);
  int next = 0;
  auto queueBurst = [&] {
    for (int i = 0; i < count; ++i) serial::QueueFrame(port, payload(next++));
  };
  // Until the newest frame has arrived.
  auto drain = [&] {
    std::string got;
    const std::string last = Frame(payload(next - 1));
    while (got.size() < last.size() || got.compare(got.size() - last.size(), last.size(), last) != 0) {
      const std::string more = peer.ReadFor(500);
      if (more.empty()) break;
      got += more;
    }
    return got;
  };

  queueBurst();
  EXPECT_EQ(1, log.Count(line));  // one line for the burst, not one per frame
  ASSERT_TRUE(port.ApplyLineSettings());
  // The newest frames that fit, whole and in order, the last one among them.
  const std::string got = drain();
  const std::vector<int> seen = Sequence(got, prefix);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(next - 1, seen.back());
  EXPECT_EQ(seen.size() * frameSize, got.size());
  EXPECT_LE(got.size(), serial::kMaxQueuedBytes);
  EXPECT_GT(got.size(), serial::kMaxQueuedBytes - frameSize);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) ASSERT_EQ(seen[i] + 1, seen[i + 1]);

  // The writer has taken frames since: the next overflow is a burst of its own.
  queueBurst();
  EXPECT_GE(log.Count(line), 2);
  const std::string again = drain();
  ASSERT_FALSE(Sequence(again, prefix).empty());
  EXPECT_EQ(next - 1, Sequence(again, prefix).back());
  EXPECT_TRUE(port.Close());
}

TEST_F(SerialPortConcurrencyTest, CloseEndsAWriteTheDriverHoldsBack) {
  // The line's output is held: by XON/XOFF flow control where the driver
  // keeps it (Windows, the peer sends XOFF), and on Linux, whose backend makes
  // the line raw, by a peer that reads nothing once the device's buffer is
  // full. The writer is then inside a write that cannot finish, or about to
  // start one; Close must end it either way, in any of many rounds.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SerialPeer peer;
    ASSERT_TRUE(peer.SetLineState({115200, 8, 'N', 1, true, false, false}));
    SerialPort port;
    ASSERT_TRUE(port.Open(peer.DevicePath()));
    ASSERT_TRUE(port.ApplyLineSettings());
    ASSERT_TRUE(peer.Write("\x13"));  // XOFF
    for (int i = 0; i < 8; ++i) serial::QueueFrame(port, "{\"n\":\"" + std::string(60000, 'h') + "\"}");
    // Somewhere between the writer's stop check and its write, or inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      EXPECT_TRUE(port.Close());
      closed = true;
    });
    const bool ended = WaitUntil([&] { return closed.load(); }, 10000);
    if (!ended) {
      // Let the writer go so that the test can end, and say what happened.
      peer.Write("\x11");  // XON
      peer.ReadFor(2000);
    }
    closer.join();
    ASSERT_TRUE(ended) << "Close did not end the held write";
    EXPECT_EQ("", port.Name());
  }
}

TEST_F(SerialPortConcurrencyTest, ReaderDispatchesEveryFrameOfOneWriteAndStopsOnRequest) {
  SerialPeer peer;
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings());

  std::mutex m;
  std::vector<std::string> got;
  std::atomic<int> confirmations{0};
  serial::ReaderHooks hooks;
  hooks.dispatch = [&](const char* text, std::int32_t length) {
    std::lock_guard<std::mutex> g(m);
    got.emplace_back(text, static_cast<std::size_t>(length));
    return got.back() != R"({"refused":1})";
  };
  hooks.onDispatched = [&](SerialPort&) { ++confirmations; };
  std::atomic<bool> stop{false};
  std::thread reader(serial::SerialReaderThread, std::ref(port), std::cref(stop), hooks);

  ASSERT_TRUE(peer.Write("noise" + Frame(R"({"one":1})") + Frame(R"({"two":2})") + Frame(R"({"refused":1})")));
  // The next frame goes out once these are in, so that it comes in a read of
  // its own however busy the machine is.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return got.size() >= 3;
  }));
  ASSERT_TRUE(peer.Write(Frame(R"({"split":1})")));
  const std::string tail = Frame(R"({"three":3})");
  ASSERT_TRUE(peer.Write(tail.substr(0, 6)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(peer.Write(tail.substr(6)));
  const std::vector<std::string> expected{R"({"one":1})", R"({"two":2})", R"({"refused":1})", R"({"split":1})",
                                          R"({"three":3})"};
  WaitUntil([&] {
    std::lock_guard<std::mutex> g(m);
    return got.size() >= expected.size();
  });
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(expected, got);
  }
  EXPECT_GE(confirmations.load(), 2);  // every read that completed a handled frame

  // The reader is in its wait now; the stop ends it there.
  stop = true;
  port.InterruptWait();
  reader.join();
  EXPECT_TRUE(port.Close());
}

TEST_F(SerialPortConcurrencyTest, AbortPendingEndsTheReadersWait) {
  SerialPeer peer;
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings());
  std::atomic<bool> stop{false};
  serial::ReaderHooks hooks;
  hooks.dispatch = [](const char*, std::int32_t) { return true; };
  std::thread reader(serial::SerialReaderThread, std::ref(port), std::cref(stop), hooks);
  WaitUntil([&] { return port.waiting != 0; }, 5000, 2);
  ASSERT_EQ(1u, port.waiting.load());
  EXPECT_EQ(0u, port.lastError.load());
  // The wait is the operation in progress: its mask is cleared, which ends it,
  // and the next wait on the empty mask fails (the driver's answer is kept).
  EXPECT_TRUE(port.AbortPending());
  WaitUntil([&] { return port.lastError != 0; }, 5000, 2);
  EXPECT_NE(0u, port.lastError.load());
  stop = true;
  port.InterruptWait();
  reader.join();
  EXPECT_TRUE(port.Close());
  EXPECT_EQ("", port.Name());
}

TEST_F(SerialPortConcurrencyTest, PeerThatGoesAwayDoesNotEndTheReader) {
  auto peer = std::make_unique<SerialPeer>();
  SerialPort port;
  ASSERT_TRUE(port.Open(peer->DevicePath()));
  ASSERT_TRUE(port.ApplyLineSettings());
  std::atomic<bool> stop{false};
  std::atomic<int> dispatched{0};
  serial::ReaderHooks hooks;
  hooks.dispatch = [&](const char*, std::int32_t) {
    ++dispatched;
    return true;
  };
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    serial::SerialReaderThread(port, stop, hooks);
    ended = true;
  });
  ASSERT_TRUE(peer->Write(Frame(R"({"hello":1})")));
  WaitUntil([&] { return dispatched != 0; });
  peer.reset();  // the far end hangs up: the waits fail, the reader goes on
  EXPECT_TRUE(WaitUntil([&] { return port.lastError != 0; }, 2000));
  // Long enough for several failed waits, each with its pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(ended.load()) << "the reader ended without being asked to";
  EXPECT_EQ(1, dispatched.load());
  stop = true;
  port.InterruptWait();
  reader.join();
  EXPECT_TRUE(port.Close());
}

}  // namespace
