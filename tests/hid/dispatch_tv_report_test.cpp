// The TV command channel's rows: matching, the replies built in the request's
// buffer, the settle time after a client connects, the recorder and the status bar.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hid/dispatch_tv_report.h"
#include "hid/hid_test_support.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace {

using hid_test::Bytes;
using hid_test::CapturedLog;
using hid_test::ToBytes;
using testing_support::TestPc;

// The window is now minus last, below 1,000 ms, in 32-bit unsigned arithmetic: a difference of 999
// is recent and 1,000 no longer is. Across the wrap, 5 - 0xFFFFFF00 gives 256 + 5 = 261, so the
// answer stays right where comparing the two ticks directly would fail.
TEST(DispatchTvReportTest, SettleTimeIsAnUnsignedTickDifference) {
  struct Case {
    std::uint32_t now, last;
    bool recent;
  } cases[] = {
      {1000, 0, false},           {999, 0, true},         {5000, 4500, true}, {5000, 4000, false},
      {5, 0xFFFFFF00u, true},     // 261 ms across the wrap
      {2000, 0xFFFFFF00u, false},  // 2,256 ms across the wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " after " + std::to_string(c.last));
    EXPECT_EQ(c.recent, hid::ClientConnectedRecently(c.now, c.last));
  }
}

TEST(DispatchTvReportTest, RecorderKeyAndPath) {
  EXPECT_EQ("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1",
            hid::RecorderUninstallKey(true));
  EXPECT_EQ("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1",
            hid::RecorderUninstallKey(false));
  // The folder is built as install path, version, then the fixed tail, each joined by a backslash.
  // With both values empty the two separators remain, hence the leading double backslash in the
  // next case.
  EXPECT_EQ("C:\\Program Files\\Morva\\2.1.0\\Recorder\\Morva.Recorder.exe",
            hid::RecorderPath("C:\\Program Files\\Morva", "2.1.0"));
  EXPECT_EQ("\\\\Recorder\\Morva.Recorder.exe", hid::RecorderPath("", "")) << "unread values count as empty";
}

// The actions the rows call, recorded, and the request bytes every reply keeps.
class DispatchFixture : public hid_test::HidLinkFixture {
 protected:
  void SetUp() override {
    HidLinkFixture::SetUp();
    if (IsSkipped()) return;
    board.AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, false));
    OpenTvDirect();
    // Long ago: no client has just connected.
    lastConnect = platform::clock::TickCount() - 5000;
    hid::SetTvRelayTarget({[this](const hid::HidReport& report) { relayed.push_back(report); },
                           [this] { return lastConnect; }});
    hid::TvCommandActions actions;
    actions.makeScreenshotPath = [this] { return screenshotPath; };
    actions.captureScreenshot = [this](const std::string& path) {
      calls.push_back("capture " + path);
      return captureSaves;
    };
    actions.switchResolution = [this] { calls.push_back("resolution"); };
    actions.showOnScreenKeyboard = [this] { calls.push_back("keyboard"); };
    actions.applyVolumeRequest = [this](std::uint8_t p) { calls.push_back("volume " + std::to_string(p)); };
    hid::SetTvCommandActions(actions);
  }
  void TearDown() override {
    hid::SetTvCommandActions({});
    hid::SetTvRelayTarget({});
    HidLinkFixture::TearDown();
  }

  // A request with the given head and every later byte set to its index.
  static hid::HidReport Request(std::initializer_list<std::uint8_t> head) {
    hid::HidReport r{};
    // Distinct tail bytes make a reply that clears or shifts the rest of the buffer visible, which
    // a zero tail would hide. The head is laid over them afterwards, so it has to fit in the
    // report.
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i);
    std::size_t i = 0;
    for (std::uint8_t b : head) r[i++] = b;
    return r;
  }

  // The reports written on the TV command channel, once `count` have arrived.
  std::vector<Bytes> TvWrites(std::size_t count) {
    // The outcome of the wait is not checked here. The list may come back shorter or longer than
    // count, so callers assert its size themselves.
    board.WaitForWrites("sim/tv", count, 2000);
    platform::clock::SleepMs(30);  // and nothing after them
    std::vector<Bytes> out;
    for (const auto& w : board.WritesTo("sim/tv")) out.push_back(w.bytes);
    return out;
  }

  // True when nothing has been written on the TV command channel (given the
  // transport time to deliver a write).
  bool NoTvWrites() {
    // A missing write can only be shown by waiting, so every call costs the full 100 ms.
    platform::clock::SleepMs(100);
    return board.WritesTo("sim/tv").empty();
  }

  std::string screenshotPath = "E:\\ScreenShots\\2024-03-07-14-05-09.jpg";
  bool captureSaves = true;  // what the capture reports
  std::vector<std::string> calls;
  std::uint32_t lastConnect = 0;          // the relay target's last client connection
  std::vector<hid::HidReport> relayed;    // what reached the relay target
  CapturedLog log;
};

// The same request runs twice: the zero tail gives a checksum that can be verified by hand, and
// the index tail shows that bytes 6 to 62 of the request survive into the reply and are counted in
// the sum.
TEST_F(DispatchFixture, LocalScreenshotAnswersInTheRequestsBufferWithItsChecksum) {
  struct Case {
    const char* name;
    bool zeros;  // bytes 6 to 63 zero, else their index
  } cases[] = {{"zero tail", true}, {"request bytes kept", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.ClearWrites();
    log.Clear();
    calls.clear();
    hid::HidReport request = c.zeros ? hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x02}) : Request({0xF0, 0x55, 0x00, 0x02, 0x30, 0x02});
    hid::HidReport expected = request;
    const std::uint8_t head[6] = {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02};
    std::copy(head, head + 6, expected.begin());
    // The expected checksum is worked out here without the production helper. Byte 63 is left out
    // of the sum because it receives the result.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 63; ++i) sum += expected[i];
    expected[63] = static_cast<std::uint8_t>(sum % 255);
    if (c.zeros) {
      // By hand: F1 + 55 + AA + EC + 3B + 02 is 793, and 793 - 3 * 255 leaves 28, which is 1C.
      EXPECT_EQ(0x1C, expected[63]);
    }

    hid::DispatchTvReport(request);
    EXPECT_EQ(expected, request) << "the reply is left in the buffer";
    auto writes = TvWrites(1);
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(ToBytes(expected), writes[0]);
    EXPECT_EQ((std::vector<std::string>{"capture " + screenshotPath}), calls);
    // The order matters: the request is logged first, then the sending, then the write's own line
    // with the 64 bytes it returned.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[收到截屏指令]: 3000", "[发送USB指令]: 3000",
                                                        "[测试hid write ：]: 返回：64"}));
  }
}

TEST_F(DispatchFixture, RelayFamilyScreenshotAnswersTheResultUnlessAClientHasJustConnected) {
  screenshotPath.clear();  // no USB stick
  hid::HidReport request = Request({0xF0, 0x55, 0x00, 0x05, 0x70, 0x04});
  hid::HidReport expected = request;
  const std::uint8_t head[6] = {0xA1, 0xAA, 0x30, 0x02, 0x02, 0x00};
  std::copy(head, head + 6, expected.begin());
  hid::DispatchTvReport(request);
  EXPECT_EQ(expected, request);
  auto writes = TvWrites(1);
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(ToBytes(expected), writes[0]);
  EXPECT_TRUE(calls.empty()) << "nothing captured without a removable drive";
  EXPECT_FALSE(log.Contains("[收到电视传输触摸屏数据（0x70）]: 0406070809"));

  screenshotPath = "E:\\ScreenShots\\a.jpg";
  board.ClearWrites();
  hid::HidReport withStick = Request({0xF0, 0x55, 0x00, 0x05, 0x70, 0x04});
  hid::DispatchTvReport(withStick);
  EXPECT_EQ(0x01, withStick[5]) << "result byte 1 after a capture";
  ASSERT_EQ(1u, TvWrites(1).size());

  // A stick the picture could not be written to (write-protected, full):
  // not saved, and the reply says so.
  captureSaves = false;
  board.ClearWrites();
  hid::HidReport unsaved = Request({0xF0, 0x55, 0x00, 0x05, 0x70, 0x04});
  hid::DispatchTvReport(unsaved);
  EXPECT_EQ(0x00, unsaved[5]) << "result byte 0 when the capture failed";
  ASSERT_EQ(1u, TvWrites(1).size());
  captureSaves = true;

  board.ClearWrites();
  calls.clear();
  lastConnect = platform::clock::TickCount();
  hid::HidReport early = Request({0xF0, 0x55, 0x00, 0x05, 0x70, 0x04});
  const hid::HidReport before = early;
  hid::DispatchTvReport(early);
  EXPECT_EQ(before, early);
  EXPECT_TRUE(NoTvWrites()) << "no reply within 1,000 ms of a connection";
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(log.Contains("[收到电视传输触摸屏数据（0x70）]: 0406070809")) << "relayed instead";
  ASSERT_EQ(1u, relayed.size());
  EXPECT_EQ(early, relayed[0]) << "the report reaches the relay target as it arrived";
}

TEST_F(DispatchFixture, ResolutionKeyboardAndVolumeRowsCallTheirActions) {
  // Each row lists everything the request may cause, so an empty list means that nothing was
  // called or logged. Both resolution requests, local and relay-family, end in the same action and
  // the same log line. The volume is byte 6, passed on unchanged over the whole byte range: 255
  // arrives as 255.
  struct Case {
    const char* name;
    std::initializer_list<std::uint8_t> head;
    std::vector<std::string> calls;
    std::vector<std::string> logged;
  } cases[] = {
      {"local resolution", {0xF0, 0x55, 0x00, 0x02, 0x30, 0x03}, {"resolution"}, {"[收到切换分辨率指令]: 3000"}},
      {"relay-family resolution", {0xF0, 0x55, 0x00, 0x09, 0x70, 0x05}, {"resolution"}, {"[收到切换分辨率指令]: 3000"}},
      {"keyboard", {0xF0, 0x55, 0x00, 0x02, 0x30, 0x06}, {"keyboard"}, {"收到设置软键盘命令\n"}},
      {"volume 0", {0xF0, 0x55, 0x00, 0x02, 0x30, 0x07, 0x00}, {"volume 0"}, {"收到调整音量命令,当前音量:0\n"}},
      {"volume 30", {0xF0, 0x55, 0x00, 0x02, 0x30, 0x07, 0x1E}, {"volume 30"}, {"收到调整音量命令,当前音量:30\n"}},
      {"volume 255", {0xF0, 0x55, 0x00, 0x02, 0x30, 0x07, 0xFF}, {"volume 255"}, {"收到调整音量命令,当前音量:255\n"}},
      {"no row", {0xF0, 0x55, 0x00, 0x02, 0x30, 0x09}, {}, {}},
      {"touch-frame data", {0xF0, 0x55, 0x00, 0x01, 0x13}, {}, {}},
      {"extended but not the status bar", {0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x0B, 0x02}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    log.Clear();
    board.ClearWrites();
    hid::HidReport request = hid::MakeReport(c.head);
    // These rows only act. Comparing with a copy shows that no reply was built in the buffer, and
    // the write check at the end of the pass that none was sent.
    const hid::HidReport before = request;
    hid::DispatchTvReport(request);
    EXPECT_EQ(before, request) << "no reply";
    EXPECT_EQ(c.calls, calls);
    EXPECT_EQ(c.logged, log.Messages());
    EXPECT_TRUE(NoTvWrites());
  }
}

TEST_F(DispatchFixture, StatusBarQueryAnswersItsStateAndTheOtherOperationsDoNothing) {
  hid::HidReport query = Request({0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x0A, 0x02});
  hid::HidReport expected = query;
  // The reply is not a simple overlay of the request. The pair 0A 02 moves from bytes 6 and 7 to
  // bytes 5 and 6, and the state FF 00 follows in bytes 7 and 8.
  const std::uint8_t head[9] = {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x0A, 0x02, 0xFF, 0x00};
  std::copy(head, head + 9, expected.begin());
  hid::DispatchTvReport(query);
  EXPECT_EQ(expected, query) << "bytes 9 to 63 of the request kept, no checksum";
  auto writes = TvWrites(1);
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(ToBytes(expected), writes[0]);

  // Byte 7 selects the operation. Only 2, the query, is answered; these others differ from it in
  // that byte alone.
  for (std::uint8_t op : {0, 1, 3}) {
    SCOPED_TRACE(static_cast<int>(op));
    board.ClearWrites();
    hid::HidReport other = Request({0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x0A, op});
    const hid::HidReport before = other;
    hid::DispatchTvReport(other);
    EXPECT_EQ(before, other);
    EXPECT_TRUE(NoTvWrites());
  }

  // The channel closed: the query still answers in the buffer, nothing is written or logged.
  hid::CloseTvChannel();
  board.ClearWrites();
  log.Clear();
  hid::HidReport closed = Request({0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x0A, 0x02});
  // The reply is built before the write is attempted, so the buffer changes even though nothing
  // can be sent.
  hid::DispatchTvReport(closed);
  EXPECT_EQ(expected, closed);
  EXPECT_TRUE(log.Messages().empty());
}

// Unlike the status bar query, a screenshot request leaves the buffer as it came when the channel
// is closed. The capture itself does not depend on the channel, and only the receipt is logged.
TEST_F(DispatchFixture, ScreenshotWithTheChannelClosedIsStillTakenWithoutAReply) {
  hid::CloseTvChannel();
  hid::HidReport request = hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x02});
  const hid::HidReport before = request;
  hid::DispatchTvReport(request);
  EXPECT_EQ(before, request);
  EXPECT_EQ((std::vector<std::string>{"capture " + screenshotPath}), calls);
  EXPECT_EQ((std::vector<std::string>{"[收到截屏指令]: 3000"}), log.Messages());
}

// Spelled out instead of taken from RecorderUninstallKey, so an error in that function cannot hide
// by changing both the key written here and the key looked up.
const std::string kInnoKey = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                             "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1";

// The recorder's check sees the fixture's process list, where no recorder runs.
TEST_F(DispatchFixture, RecorderIsStartedFromItsInstallerEntryOrReportedMissing) {
  const hid::HidReport request = hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x05});
  hid::HidReport missing = request;
  hid::DispatchTvReport(missing);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"录屏指定进入", "打开录屏工具", "打开新的录屏窗口！", "判断当前环境",
                                                   "是否为64位", "Is64Bit", "找不到指定路径！"}));
  EXPECT_TRUE(pc.Launches().empty());

  using platform::registry::Hive;
  ASSERT_TRUE(platform::registry::WriteString(Hive::LocalMachine, kInnoKey, "Inno Setup: App Path",
                                              "C:\\Program Files (x86)\\Morva").ok());
  ASSERT_TRUE(platform::registry::WriteString(Hive::LocalMachine, kInnoKey, "DisplayVersion", "3.2.1").ok());
  hid::HidReport installed = request;
  hid::DispatchTvReport(installed);
  const std::string path = "C:\\Program Files (x86)\\Morva\\3.2.1\\Recorder\\Morva.Recorder.exe";
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"录屏指定进入", "打开录屏工具", "打开新的录屏窗口！", "判断当前环境",
                                                   "是否为64位", "Is64Bit", "打开注册表", "C:\\Program Files (x86)\\Morva",
                                                   "3.2.1", path, "[收到录屏指令]: 3000"}));
  EXPECT_EQ((std::vector<std::string>{"\t" + path + "\t\t\tshown"}), pc.Launches());

  pc.SetSetting("architecture", "x86");
  pc.ClearLaunches();
  hid::HidReport on32 = request;
  hid::DispatchTvReport(on32);
  EXPECT_TRUE(log.Contains("Is32Bit"));
  EXPECT_TRUE(log.Contains("找不到指定路径！")) << "a 32-bit system has its key outside WOW6432Node";
}

TEST_F(DispatchFixture, RecorderWaitsOutTheSettleTimeAfterAClientConnects) {
  lastConnect = platform::clock::TickCount();
  hid::HidReport request = hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x05});
  hid::DispatchTvReport(request);
  EXPECT_EQ((std::vector<std::string>{"录屏指定进入"}), log.Messages());
}

TEST_F(DispatchFixture, RunningRecorderIsRestoredAndMadeTopmost) {
  const std::uint32_t pid = processes.Start("Morva.Recorder.exe");
  {
    // An owned tool window in front of a hidden one, then the main window.
    std::ofstream windows(std::string(std::getenv("VARNEL_PC_ROOT")) + "/windows.conf");
    windows << "4000 " << pid << " 1 4100 0 0 10 10\n"
            << "4010 " << pid << " 0 0 0 0 10 10\n"
            << "4100 " << pid << " 1 0 0 0 1280 720\n";
  }
  hid::HidReport request = hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x05});
  hid::DispatchTvReport(request);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"录屏指定进入", "打开录屏工具", "录屏窗口恢复！", "录屏句柄",
                                                      "录屏是否存在", "[收到录屏指令]: 3000"}));
  std::ifstream record(std::string(std::getenv("VARNEL_PC_ROOT")) + "/windows.log");
  std::vector<std::string> actions;
  for (std::string line; std::getline(record, line);) actions.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"restore\t4100", "topmost\t4100"}), actions);
  EXPECT_TRUE(pc.Launches().empty()) << "a running recorder is not started again";
}

}  // namespace
