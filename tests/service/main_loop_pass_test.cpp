// Whole passes of the main loop against a test mainboard: the status codes of
// both schemes as whiteboard applications are installed, started, stopped and
// restarted (in the fixture's process list, not the machine's), the presence
// code until the first report, the Starter branch, and unplug and re-plug.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "hid/hid_test_support.h"
#include "platform/device_notify.h"
#include "platform/files.h"
#include "service/main_loop.h"
#include "support/wait_until.h"

namespace {

using hid_test::Bytes;
using hid_test::CapturedLog;
using testing_support::FakeMainboard;
using testing_support::Report;
using Codes = std::vector<std::uint8_t>;

class MainLoopPassTest : public hid_test::HidLinkFixture {
 protected:
  // A loop whose running check scans the fixture's process list.
  service::MainLoop Loop(bool starterInstalled) {
    return service::MainLoop(starterInstalled, service::MainLoop::Pacing::WaitOnChannel, processes.Source());
  }

  // A program of that name starts; returns its process id.
  std::uint32_t StartProgram(const std::string& exeName) {
    started_.push_back(processes.Start(exeName));
    return started_.back();
  }
  void StopProgram(std::uint32_t pid) { processes.Stop(pid); }

  // A plain file at a Windows path: exists for the installed checks, and the
  // shell only records its start.
  std::string PlainFile(const std::string& name) {
    std::string path = pc.Scratch() + name;
    std::ofstream(platform::files::NativePath(path)) << "x";
    return path;
  }

  static void Passes(service::MainLoop& loop, int n) {
    for (int i = 0; i < n; ++i) {
      loop.RunPass();
      platform::clock::SleepMs(10);
    }
  }
  // Enough passes for the running check to scan again (it scans every 500 ms).
  void PassesForAScan(service::MainLoop& loop) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(650);
    while (std::chrono::steady_clock::now() < end) Passes(loop, 1);
  }
  // Passes until the TV command channel is open (an open pauses 2 s, and a
  // device that was absent is looked for every 500 ms).
  static void PassUntilOpen(service::MainLoop& loop) {
    // Each pass pauses by itself: no pause between the checks.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          if (hid::TvChannel().IsOpen()) return true;
          Passes(loop, 1);
          return false;
        },
        8000, 0));
  }

  // Status codes written so far, in order; the presence code only when asked.
  Codes StatusCodes(bool withPresence = false) {
    EXPECT_TRUE(hid_test::SettleTvWrites(board)) << "the board takes the last writes";
    Codes out;
    for (const auto& w : board.WritesTo("sim/tv")) {
      if (w.bytes.size() == 64 && w.bytes[0] == 0xF1 && w.bytes[1] == 0x55 && w.bytes[2] == 0x00 && w.bytes[3] == 0x01 &&
          (withPresence || w.bytes[4] != 0xC6)) {
        out.push_back(w.bytes[4]);
      }
    }
    return out;
  }
  // Ends the presence codes: the mainboard's first report.
  void FirstReport(service::MainLoop& loop) {
    Send("sim/tv", Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09}));
    Passes(loop, 1);
    ASSERT_TRUE(loop.firstReportSeen());
  }

  std::vector<std::uint32_t> started_;
};

TEST_F(MainLoopPassTest, PresenceAtMostEvery500MsUntilTheFirstReportThenNever) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  CapturedLog log;
  service::MainLoop loop = Loop(false);
  PassUntilOpen(loop);
  EXPECT_EQ((Codes{0xCC, 0xC0, 0xC6}), StatusCodes(true)) << "the first presence code at once";
  board.ClearWrites();  // StatusCodes let the board take every earlier write

  // Codes 500 ms apart: a window of w ms holds at most w / 500 + 1 of them.
  const std::uint32_t start = platform::clock::TickCount();
  while (static_cast<std::uint32_t>(platform::clock::TickCount() - start) < 1400) Passes(loop, 1);
  const std::uint32_t window = platform::clock::TickCount() - start;
  Codes codes = StatusCodes(true);
  EXPECT_EQ(static_cast<std::size_t>(std::count(codes.begin(), codes.end(), 0xC6)), codes.size()) << "only presence";
  EXPECT_LE(codes.size(), window / 500 + 1) << "at most one every 500 ms, in " << window << " ms";
  EXPECT_GE(codes.size(), 2u) << "one 500 ms and one 1,000 ms after the first";

  board.ClearWrites();
  Send("sim/tv", Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09, 0x0A}));
  const std::uint32_t after = platform::clock::TickCount();
  while (static_cast<std::uint32_t>(platform::clock::TickCount() - after) < 600) Passes(loop, 1);
  EXPECT_TRUE(loop.firstReportSeen());
  EXPECT_EQ(Codes{}, StatusCodes(true)) << "no presence code after the first report";
  EXPECT_EQ(1, log.Count("[接收机芯发来的报文数据：]: 0xF0  0x55  0x00  0x02 0x30  0x09  0x0A"));
  EXPECT_EQ(1, log.Count("[varnel向Android发送消息]: FILESAVE_INFO(hid_write返回值为64)"));
  EXPECT_EQ(1, log.Count("[varnel向Android发送消息]: ZodezuzBoard_INSTALL(hid_write返回值为64)"));
  for (const auto& m : log.Messages()) EXPECT_EQ(std::string::npos, m.find("C6")) << m;
}

TEST_F(MainLoopPassTest, OtherSchemeNothingInstalledThenSoftShortcutsStartedStoppedRestarted) {
  FakeMainboard::Device d = FakeMainboard::Mainboard(0x227D, 0x1105, false);
  d.collections[0].usage = 0xF0;
  board.AddDevice(d);
  service::MainLoop loop = Loop(false);
  PassUntilOpen(loop);
  EXPECT_EQ((Codes{0xC3, 0xC1, 0xC6}), StatusCodes(true));
  FirstReport(loop);
  board.ClearWrites();

  std::uint32_t first = StartProgram("SoftShortcuts.exe");
  PassesForAScan(loop);
  EXPECT_EQ(Codes{0xC2}, StatusCodes()) << "started: once";
  PassesForAScan(loop);
  EXPECT_EQ(Codes{0xC2}, StatusCodes()) << "still running: nothing more";

  // Restarted between two passes: a new process id is a new start.
  StopProgram(first);
  StartProgram("SoftShortcuts.exe");
  PassesForAScan(loop);
  EXPECT_EQ((Codes{0xC2, 0xC2}), StatusCodes());

  StopProgram(started_.back());
  PassesForAScan(loop);
  EXPECT_EQ((Codes{0xC2, 0xC2, 0xC3}), StatusCodes()) << "stopped: once";
  PassesForAScan(loop);
  EXPECT_EQ((Codes{0xC2, 0xC2, 0xC3}), StatusCodes());
}

TEST_F(MainLoopPassTest, MSchemeSoftShortcutsStartedRestartedStopped) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xFFFF, false));
  service::MainLoop loop = Loop(false);
  PassUntilOpen(loop);
  FirstReport(loop);
  EXPECT_EQ((Codes{0xCC, 0xC0}), StatusCodes());
  board.ClearWrites();
  std::uint32_t pid = StartProgram("SoftShortcuts.exe");
  PassesForAScan(loop);
  EXPECT_EQ(Codes{0xC2}, StatusCodes()) << "running, not installed";
  StopProgram(pid);
  StartProgram("SoftShortcuts.exe");
  PassesForAScan(loop);
  EXPECT_EQ(Codes{0xC2}, StatusCodes()) << "a new process id is no new combined state";
  StopProgram(started_.back());
  PassesForAScan(loop);
  EXPECT_EQ((Codes{0xC2, 0xC0}), StatusCodes());
}

TEST_F(MainLoopPassTest, NotebookInstalledAndSmartShortcutsRunningInBothSchemes) {
  struct Case {
    const char* what;
    std::uint16_t vendor, product;
    Codes expected;
  };
  const Case cases[] = {
      {"M scheme: installed and running", 0x28E1, 0xB010, {0xCC, 0xC3}},
      {"other scheme: installed; SmartShortcuts is not the maker's whiteboard", 0x28E1, 0xB00F, {0xC3, 0xC0}},
  };
  hid::Paths().SmartShortcutsPath = PlainFile("SmartShortcuts.exe.installed");
  StartProgram("SmartShortcuts.exe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMainboard local;  // a board of its own per case
    local.AddDevice(FakeMainboard::Mainboard(c.vendor, c.product, false));
    hid::CloseTvChannel();
    service::MainLoop loop = Loop(false);
    PassUntilOpen(loop);
    // The installed and running checks come before the pass's decision.
    Passes(loop, 2);
    EXPECT_TRUE(hid_test::SettleTvWrites(local));
    Codes codes;
    for (const auto& w : local.WritesTo("sim/tv")) {
      if (w.bytes[0] == 0xF1 && w.bytes[1] == 0x55 && w.bytes[4] != 0xC6) codes.push_back(w.bytes[4]);
    }
    EXPECT_EQ(c.expected, codes);
  }
}

TEST_F(MainLoopPassTest, StarterInstalledAndItsBranch) {
  hid::Paths().StarterPath = PlainFile("Starter.exe");
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  CapturedLog log;
  service::MainLoop loop = Loop(true);
  PassUntilOpen(loop);
  EXPECT_EQ((Codes{0xCC, 0xC1}), StatusCodes());

  struct Case {
    std::uint8_t key;
    const char* log;  // nullptr: nothing
  };
  const Case cases[] = {
      {0x13, "[白板V1收到电视传输触摸屏数据（0x69命令）]: 13"},
      {0x14, "[白板V1收到电视传输触摸屏数据（0x68命令）]: 14"},
      {0x15, "[白板V1收到电视传输触摸屏数据（0x6A命令）]: 15"},
      {0x5A, "[白板V1收到电视传输触摸屏数据（0x56~0x67命令）]: 5a"},
      {0x00, nullptr},
  };
  const std::string launch = "open\t" + hid::Paths().StarterPath + "\t\t\thidden";
  std::size_t launches = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    log.Clear();
    Send("sim/tv", Report({0xF0, 0x55, 0x00, 0x01, c.key}));
    Passes(loop, 1);
    if (c.log != nullptr) {
      EXPECT_EQ(1, log.Count(c.log));
      ++launches;
    }
    std::vector<std::string> expected(launches, launch);
    EXPECT_EQ(expected, pc.Launches());
  }
}

// Reports that waited while the previous pass ran are all handled in the
// next pass, each with a poll of the touch-frame channel before it.
TEST_F(MainLoopPassTest, OnePassDrainsEveryWaitingReportAndPollsTheTouchChannelForEach) {
  hid::Paths().StarterPath = PlainFile("Starter.exe");
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  OpenTvDirect();
  OpenTouchDirect();
  service::MainLoop loop = Loop(true);
  Passes(loop, 2);  // the status of a channel that became usable is out of the way
  pc.ClearLaunches();
  CapturedLog log;
  const std::uint8_t keys[] = {0x13, 0x14, 0x15};
  for (std::uint8_t key : keys) Send("sim/tv", Report({0xF0, 0x55, 0x00, 0x01, key}));
  // Touch reports the PC does not answer, told apart by byte 5.
  for (std::uint8_t i = 1; i <= 6; ++i) Send("sim/touch", Report({0xA1, 0xAA, 0x30, 0x02, 0x09, i}));

  loop.RunPass();

  const std::string launch = "open\t" + hid::Paths().StarterPath + "\t\t\thidden";
  EXPECT_EQ(std::vector<std::string>(3, launch), pc.Launches()) << "all three reports handled in the one pass";
  std::vector<std::string> dumps;
  std::vector<std::string> touchReads;
  for (const auto& m : log.Messages()) {
    if (m.rfind("[接收机芯发来的报文数据：]: ", 0) == 0) dumps.push_back(m);
    if (m.rfind("[接收报文数据]: ", 0) == 0) touchReads.push_back(m);
  }
  EXPECT_EQ(std::vector<std::string>{"[接收机芯发来的报文数据：]: 0xF0  0x55  0x00  0x01 0x13  0x00  0x00"}, dumps)
      << "only the pass's first read is dumped";
  ASSERT_EQ(4u, touchReads.size()) << "one poll for the pass and one for each report";
  EXPECT_EQ("[接收报文数据]: 0xA1  0xAA  0x30  0x02 0x09  0x04  0x00", touchReads.back());
  hid::HidReport next{};
  EXPECT_EQ(64, hid::TouchChannel().Read(next));
  EXPECT_EQ(5, next[5]) << "the fifth touch report waits for the next pass";
  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(next)) << "no TV report is left";
}

TEST_F(MainLoopPassTest, WithNotebookInstalledKeysGoToTheToolbarNeverToStarter) {
  hid::Paths().StarterPath = PlainFile("Starter.exe");
  hid::Paths().SmartShortcutsPath = PlainFile("SmartShortcuts.exe");
  hid::Paths().NotebookProgramPath = PlainFile("Notebook.exe");
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  service::MainLoop loop = Loop(true);
  PassUntilOpen(loop);
  Passes(loop, 1);  // the installed check of the first pass has run
  Send("sim/tv", Report({0xF0, 0x55, 0x00, 0x01, 0x13}));
  Passes(loop, 1);
  auto shell = pc.Launches();
  ASSERT_EQ(2u, shell.size());
  EXPECT_EQ("open\t" + hid::Paths().NotebookProgramPath + "\t\t\tnormal", shell[0]);
  EXPECT_EQ("open\t" + hid::Paths().SmartShortcutsPath + "\talign=right\t\thidden", shell[1]);
}

TEST_F(MainLoopPassTest, UnplugAndReplugSendTheWholeStatusAgain) {
  platform::device_notify::RemovalWatch watch(hid::OnDeviceRemoved);
  ASSERT_TRUE(board.WaitForSubscriber(3000));
  FakeMainboard::Device d = FakeMainboard::Mainboard(0x28E1, 0xB010, true);
  auto device = board.AddDevice(d);
  CapturedLog log;
  service::MainLoop loop = Loop(false);
  PassUntilOpen(loop);
  FirstReport(loop);
  EXPECT_EQ((Codes{0xCC, 0xC0}), StatusCodes());

  board.Unplug(device);
  // One notice per interface; each closes and then logs.
  testing_support::WaitUntil([&] { return log.Count("触摸设备已拔出，关闭设备连接！") >= 2; }, 3000, 10);
  EXPECT_FALSE(hid::TvChannel().IsOpen());
  EXPECT_FALSE(hid::TouchChannel().IsOpen());
  EXPECT_EQ(2, log.Count("触摸设备已拔出，关闭设备连接！")) << "one per interface";
  Passes(loop, 20);
  EXPECT_EQ((Codes{0xCC, 0xC0}), StatusCodes()) << "nothing while it is away";

  board.Plug(device);
  PassUntilOpen(loop);
  Passes(loop, 2);
  EXPECT_EQ((Codes{0xCC, 0xC0, 0xCC, 0xC0}), StatusCodes()) << "the whole status again, unchanged as it is";
  EXPECT_TRUE(hid::TouchChannel().IsOpen()) << "the touch-frame channel reopened by the poll";
}

}  // namespace
