// The meeting state report: the window rule and the state's transitions over
// plain data, then over real windows of this test process on both builds,
// and the service's own table with a started program on the simulated PC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "reports/meeting_state.h"
#include "reports/report_test_programs.h"
#include "support/captured_log.h"
#include "support/machine_lock.h"
#include "support/test_pc.h"
#include "support/test_window.h"

namespace {

using namespace reports;
using platform::desktop_windows::Rect;
using platform::desktop_windows::WindowId;
using testing_support::CapturedLog;
using testing_support::TestPc;
using testing_support::TestWindow;
using Seq = std::vector<std::string>;

const std::string kStarted = "{\"commandItem\":\"MEETING_STARTED\",\"commandType\":\"pcControl\",\"dataType\":\"data\"}\n";
const std::string kStopped = "{\"commandItem\":\"MEETING_STOPED\",\"commandType\":\"pcControl\",\"dataType\":\"data\"}\n";

// A machine as the check sees it: running programs, and the window each shows
// (0: none that is visible and unowned).
struct App {
  std::string name;
  WindowId window;
  Rect rect;
};

MeetingLookups LookupsOver(const std::vector<App>* apps) {
  MeetingLookups l;
  l.findProcess = [apps](const std::string& name) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < apps->size(); ++i) {
      if ((*apps)[i].name == name) return static_cast<std::uint32_t>(100 + i);
    }
    return std::nullopt;
  };
  l.findWindow = [apps](std::uint32_t pid) { return (*apps)[pid - 100].window; };
  l.windowRect = [apps](WindowId id) {
    for (const auto& a : *apps) {
      if (a.window == id) return a.rect;
    }
    return Rect{};
  };
  return l;
}

TEST(MeetingStateTest, TransitionsSendOnlyChangesAndTheFirstCheck) {
  TestPc pc;
  CapturedLog log;
  const Rect shown{0, 0, 1280, 720};
  struct Step {
    const char* what;
    std::vector<App> apps;
    Seq sent;
    Seq logged;
  };
  const std::vector<Step> steps = {
      {"nothing runs at start", {}, {kStopped}, {"write uart:" + kStopped}},
      {"still nothing", {}, {}, {}},
      {"a program without a window of its own (tray only)", {{"Feishu.exe", 0, {}}}, {},
       {"process:Feishu.exe hwnd is null"}},
      {"its window opens", {{"Feishu.exe", 7, shown}}, {kStarted},
       {"process Feishu.exe rect left:0,right:1280,top:0,bottom:720", "write uart:" + kStarted}},
      {"the window stays", {{"Feishu.exe", 7, shown}}, {}, {"process Feishu.exe rect left:0,right:1280,top:0,bottom:720"}},
      {"two programs with windows: the scan stops at the first",
       {{"DingTalk.exe", 8, {10, 20, 300, 400}}, {"Feishu.exe", 7, shown}}, {},
       {"process DingTalk.exe rect left:10,right:300,top:20,bottom:400"}},
      {"one of them closes", {{"Feishu.exe", 7, shown}}, {}, {"process Feishu.exe rect left:0,right:1280,top:0,bottom:720"}},
      {"the second closes too", {}, {kStopped}, {"write uart:" + kStopped}},
      {"a right edge of 0 does not count, the scan goes on",
       {{"TencentMeetingRooms.exe", 9, {-100, 0, 0, 300}}, {"zhumuClient.exe", 10, {0, 0, 640, 0}}}, {},
       {"process TencentMeetingRooms.exe rect left:-100,right:0,top:0,bottom:300",
        "process zhumuClient.exe rect left:0,right:640,top:0,bottom:0"}},
      {"a lower-case name is another program", {{"feishu.exe", 11, shown}}, {}, {}},
      {"the last name of the table", {{"wemeetapp.exe", 12, shown}}, {kStarted},
       {"process wemeetapp.exe rect left:0,right:1280,top:0,bottom:720", "write uart:" + kStarted}},
  };
  std::vector<App> apps;
  MeetingState state({MeetingProcessNames.begin(), MeetingProcessNames.end()}, LookupsOver(&apps));
  EXPECT_EQ(-1, state.value());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    apps = step.apps;
    Seq sent;
    state.ReportMeetingState([&](std::string text) { sent.push_back(std::move(text)); });
    EXPECT_EQ(step.sent, sent);
    EXPECT_EQ(step.logged, log.Take());
  }
  EXPECT_EQ(1, state.value());
}

TEST(MeetingStateTest, TheTableAndTheTexts) {
  EXPECT_EQ((Seq{"TencentMeetingRooms.exe", "DingTalk.exe", "Feishu.exe", "MindLinker.exe", "XYLinkClient.exe",
                 "WeLink.exe", "zhumuClient.exe", "HuaweiMeetingPlatformApp.exe", "wemeetapp.exe"}),
            Seq(MeetingProcessNames.begin(), MeetingProcessNames.end()));
  EXPECT_EQ(kStarted, MeetingStateText(true));
  EXPECT_EQ(kStopped, MeetingStateText(false));
}

// A program and its top-level windows. On Linux a helper program started
// under a name of its own, its windows lines of the simulated PC's
// windows.conf; on Windows this test program with real windows of its own.
// (This program's name will not do on Linux: other tests of it run beside,
// and only the first process of a name is looked at.)
class WatchedProgram {
 public:
  explicit WatchedProgram(const TestPc& pc) : programs_(pc) {
    if (TestPc::Simulated()) {
      name_ = "varnelMeetingWindows.exe";
      pid_ = programs_.Start(name_);
    } else {
      auto self = platform::process::OwnExecutablePath();
      if (self) name_ = self.value().substr(self.value().rfind('\\') + 1);
      pid_ = platform::process::CurrentPid();
    }
  }
  const std::string& name() const { return name_; }
  bool running() const { return pid_ != 0 && !name_.empty(); }

  // Adds a window in front of the others; returns its id (0 on failure).
  WindowId Show(bool visible, WindowId owner, Rect r) {
    if (!TestPc::Simulated()) {
      windows_.push_back(std::make_unique<TestWindow>(visible, owner, r));
      return windows_.back()->id();
    }
    const WindowId id = nextId_++;
    lines_.insert(lines_.begin(), std::to_string(id) + " " + std::to_string(pid_) + " " + (visible ? "1" : "0") +
                                      " " + std::to_string(owner) + " " + std::to_string(r.left) + " " +
                                      std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                                      std::to_string(r.bottom));
    Write();
    return id;
  }
  void CloseAll() {
    windows_.clear();
    lines_.clear();
    if (TestPc::Simulated()) Write();
  }

 private:
  void Write() const {
    std::ofstream out(std::string(std::getenv("VARNEL_PC_ROOT")) + "/windows.conf", std::ios::trunc);
    for (const auto& line : lines_) out << line << "\n";
  }

  testing_support::StartedPrograms programs_;
  std::string name_;
  std::uint32_t pid_ = 0;
  std::vector<std::unique_ptr<TestWindow>> windows_;
  std::vector<std::string> lines_;
  WindowId nextId_ = 0x20000;
};

// The name with the case of every letter turned round.
std::string OtherCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// The real lookups (process snapshot, desktop windows, rectangles), with a
// running program as the watched meeting application.
TEST(MeetingStateTest, WindowsOfARunningProgram) {
  TestPc pc;
  CapturedLog log;
  WatchedProgram program(pc);
  ASSERT_TRUE(program.running());
  const std::string name = program.name();
  MeetingState state({name});
  auto check = [&] {
    Seq sent;
    state.ReportMeetingState([&](std::string text) { sent.push_back(std::move(text)); });
    return sent;
  };
  EXPECT_EQ(Seq{kStopped}, check()) << "no window yet";
  EXPECT_TRUE(log.Contains("process:" + name + " hwnd is null"));

  const WindowId hidden = program.Show(false, 0, {0, 0, 800, 600});
  ASSERT_NE(0u, hidden);
  ASSERT_NE(0u, program.Show(true, hidden, {0, 0, 200, 100}));  // an owned tool window only
  log.Clear();
  EXPECT_EQ(Seq{}, check());
  EXPECT_TRUE(log.Contains("process:" + name + " hwnd is null"));
  program.CloseAll();

  ASSERT_NE(0u, program.Show(true, 0, {-300, 0, 0, 200}));
  log.Clear();
  EXPECT_EQ(Seq{}, check()) << "a right edge of 0 does not count";
  EXPECT_TRUE(log.Contains("process " + name + " rect left:-300,right:0,top:0,bottom:200"))
      << ::testing::PrintToString(log.Messages());
  program.CloseAll();

  ASSERT_NE(0u, program.Show(true, 0, {10, 20, 650, 500}));
  log.Clear();
  EXPECT_EQ(Seq{kStarted}, check());
  EXPECT_TRUE(log.Contains("process " + name + " rect left:10,right:650,top:20,bottom:500"));
  EXPECT_EQ(Seq{}, check()) << "sent once while the window stays";
  MeetingState otherCase({OtherCase(name)});
  Seq sent;
  otherCase.ReportMeetingState([&](std::string text) { sent.push_back(std::move(text)); });
  EXPECT_EQ(Seq{kStopped}, sent) << "the name compares with case";
  program.CloseAll();
  EXPECT_EQ(Seq{kStopped}, check()) << "the window has gone";
}

// The service's table with a program started under a meeting application's name.
TEST(MeetingStateTest, AStartedMeetingApplicationWithAWindow) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "a started program shows no window on Windows";
  testing_support::MachineLock lock("varnel-meeting-programs");
  TestPc pc;
  CapturedLog log;
  testing_support::StartedPrograms programs(pc);
  const std::uint32_t pid = programs.Start("XYLinkClient.exe");
  ASSERT_NE(0u, pid);
  MeetingState state;
  Seq sent;
  auto send = [&](std::string text) { sent.push_back(std::move(text)); };
  state.ReportMeetingState(send);
  const std::string conf = std::string(std::getenv("VARNEL_PC_ROOT")) + "/windows.conf";
  std::ofstream(conf) << "4096 " << pid << " 1 0 0 0 1920 1080\n";
  state.ReportMeetingState(send);
  std::ofstream(conf, std::ios::trunc) << "4096 " << pid << " 0 0 0 0 1920 1080\n";
  state.ReportMeetingState(send);
  EXPECT_EQ((Seq{kStopped, kStarted, kStopped}), sent);
  EXPECT_EQ(2, log.Count("process:XYLinkClient.exe hwnd is null"));
}

}  // namespace
