// The software usage monitor: the list rules, the counting of real processes
// on a stepped clock, the report and its file across restarts, bad files, an
// unusable data folder, and the watch thread beside reports and commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/monitor_software_command.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/files.h"
#include "reports/report_fitting.h"
#include "reports/report_test_programs.h"
#include "reports/software_monitor.h"
#include "support/captured_log.h"
#include "support/stepped_wall_clock.h"
#include "support/test_pc.h"

namespace {

using namespace reports;
using testing_support::CapturedLog;
using testing_support::StartedPrograms;
using testing_support::TestPc;
using Names = std::vector<std::string>;

std::vector<std::string> NamesOf(const std::vector<MonitorProcessInfo>& list) {
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  return names;
}

TEST(MonitorListTest, CommandTextIsSplitAtEveryComma) {
  struct Case {
    std::string text;
    Names items;
  };
  const Case cases[] = {
      {"WINWORD.EXE,POWERPNT.EXE", {"WINWORD.EXE", "POWERPNT.EXE"}},
      {"A,,B,", {"A", "", "B", ""}},
      {"", {""}},
      {"WINWORD.EXE, EXCEL.EXE", {"WINWORD.EXE", " EXCEL.EXE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.items, SplitMonitorText(c.text));
  }
}

TEST(MonitorListTest, ReplacementKeepsTheTotalsOfNamesThatStay) {
  const std::vector<MonitorProcessInfo> current = {
      {"WINWORD.EXE", 1700000000, 120}, {"Feishu.exe", 0, 30}, {"Feishu.exe", 0, 31}};
  struct Case {
    const char* text;
    std::vector<MonitorProcessInfo> next;
  };
  const Case cases[] = {
      {"WINWORD.EXE,EXCEL.EXE", {{"WINWORD.EXE", 1700000000, 120}, {"EXCEL.EXE", 0, 0}}},
      {"a.ex,a.exe,,abcd", {{"a.exe", 0, 0}}},  // fewer than 5 characters are dropped
      {"", {}},                                 // an empty text empties the list
      {"WINWORD.EXE, WINWORD.EXE", {{"WINWORD.EXE", 1700000000, 120}, {" WINWORD.EXE", 0, 0}}},
      {"winword.exe", {{"winword.exe", 0, 0}}},  // names compare byte for byte
      // Duplicates are kept, each with its own entry; saying them again keeps two.
      {"Feishu.exe,Feishu.exe", {{"Feishu.exe", 0, 30}, {"Feishu.exe", 0, 31}}},
      {"Feishu.exe,Feishu.exe,Feishu.exe", {{"Feishu.exe", 0, 30}, {"Feishu.exe", 0, 31}, {"Feishu.exe", 0, 0}}},
      {"Feishu.exe", {{"Feishu.exe", 0, 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.next, ReplaceMonitorList(current, SplitMonitorText(c.text)));
  }
}

// A monitor on a test machine, on a clock the test steps.
class SoftwareMonitorTest : public ::testing::Test {
 protected:
  SoftwareMonitorTest() : monitor([this] { return now.load(); }) { RemoveFile(); }
  ~SoftwareMonitorTest() override { RemoveFile(); }

  // The file of the real machine's account on Windows: start each test without it.
  static void RemoveFile() {
    auto roaming = platform::files::KnownFolderPath(platform::files::KnownFolder::RoamingAppData);
    if (roaming) {
      platform::files::RemoveFile(core::WideToAnsi(roaming.value().c_str()) +
                                  "\\Morva\\VarnelService\\Data\\ProcessInfo.txt");
    }
  }

  void PassAt(std::int64_t seconds) {
    now = seconds;
    monitor.WatchPass();
  }

  std::vector<std::string> Reports() {
    std::vector<std::string> sent;
    monitor.ReportMonitoredSoftware([&](std::string text) { sent.push_back(std::move(text)); });
    return sent;
  }

  std::string FileBytes() const {
    std::ifstream in(platform::files::NativePath(monitor.DataFile()), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  void WriteFile(const std::string& bytes) {
    const std::string folder = monitor.DataFolder();
    ASSERT_FALSE(folder.empty());
    std::ofstream(platform::files::NativePath(folder + "ProcessInfo.txt"), std::ios::binary) << bytes;
  }

  TestPc pc;
  CapturedLog log;
  std::atomic<std::int64_t> now{1700000000};
  SoftwareMonitor monitor;
};

TEST_F(SoftwareMonitorTest, RunningApplicationsGainTheirSecondsPassByPass) {
  StartedPrograms programs(pc);
  const std::uint32_t pid = programs.Start("varnelWatched.exe");
  ASSERT_NE(0u, pid);
  monitor.SetMonitorProcessInfoList(
      "varnelWatched.exe,VARNELWATCHED.EXE, varnelWatched.exe,varnelWatched.exe,varnelAbsent.exe");
  EXPECT_TRUE(log.Contains("the new MonitorProcessInfoList is ：varnelWatched.exe\rVARNELWATCHED.EXE\r "
                           "varnelWatched.exe\rvarnelWatched.exe\rvarnelAbsent.exe\r"));
  const std::int64_t t = 1700000000;
  for (int pass = 0; pass < 10; ++pass) PassAt(t + pass);  // ten passes in a row see it
  programs.End(pid);
  PassAt(t + 10);  // the first pass that misses it
  PassAt(t + 11);
  const std::vector<MonitorProcessInfo> expected = {{"varnelWatched.exe", 0, 10},
                                                    {"VARNELWATCHED.EXE", 0, 0},   // case counts
                                                    {" varnelWatched.exe", 0, 0},  // so does a blank
                                                    {"varnelWatched.exe", 0, 10},  // a duplicate counts alike
                                                    {"varnelAbsent.exe", 0, 0}};
  EXPECT_EQ(expected, monitor.MonitorProcessInfoList());
}

TEST_F(SoftwareMonitorTest, TimeUpToTheMissingPassCountsAndNothingBeforeTheFirstSighting) {
  StartedPrograms programs(pc);
  monitor.SetMonitorProcessInfoList("varnelLate.exe");
  PassAt(1700000000);
  PassAt(1700000005);
  const std::uint32_t pid = programs.Start("varnelLate.exe");
  ASSERT_NE(0u, pid);
  PassAt(1700000007);  // first sighting: nothing yet
  EXPECT_EQ(0, monitor.MonitorProcessInfoList()[0].total);
  PassAt(1700000007);  // no time passed: nothing changes
  PassAt(1700000010);  // a pass can come late: the whole gap counts
  EXPECT_EQ(3, monitor.MonitorProcessInfoList()[0].total);
  programs.End(pid);
  PassAt(1700000012);
  PassAt(1700000020);
  EXPECT_EQ((MonitorProcessInfo{"varnelLate.exe", 0, 5}), monitor.MonitorProcessInfoList()[0]);
}

TEST_F(SoftwareMonitorTest, ReportIsSentAndSavedAndARestartContinuesTheTotals) {
  monitor.LoadMonitorProcessInfoList();
  EXPECT_TRUE(Reports().empty()) << "nothing is monitored: no report";
  EXPECT_FALSE(platform::files::Exists(monitor.DataFile()));

  StartedPrograms programs(pc);
  ASSERT_NE(0u, programs.Start("varnelKept.exe"));
  monitor.SetMonitorProcessInfoList("varnelKept.exe,Feishu.exe");
  for (int s = 0; s <= 4; ++s) PassAt(1700000000 + s);
  const std::string expected =
      "{\"commandItem\":\"MONITOR_SOFTWARE\",\"commandType\":\"TvToAppResult\",\"dataType\":\"data\","
      "\"list\":[{\"application\":\"varnelKept.exe\",\"time\":4},{\"application\":\"Feishu.exe\",\"time\":0}]}\n";
  EXPECT_EQ(std::vector<std::string>{expected}, Reports());
  EXPECT_EQ(std::vector<std::string>{expected}, Reports()) << "a report resets nothing";
  // Text mode: the line ends with CR LF on Windows.
  std::string onDisk = expected;
  if (!TestPc::Simulated()) onDisk.insert(onDisk.size() - 1, "\r");
  EXPECT_EQ(onDisk, FileBytes());

  // The next start: the list and totals come back, and counting goes on.
  SoftwareMonitor restarted([this] { return now.load(); });
  log.Clear();
  restarted.LoadMonitorProcessInfoList();
  EXPECT_TRUE(log.Contains("read json file : " + restarted.DataFile()));
  EXPECT_TRUE(log.Contains("raw json data : " + expected)) << "read in text mode, CR LF comes back as LF";
  EXPECT_TRUE(log.Contains("parse json data : varnelKept.exe\t4"));
  EXPECT_TRUE(log.Contains("parse json data : Feishu.exe\t0"));
  EXPECT_EQ((std::vector<MonitorProcessInfo>{{"varnelKept.exe", 0, 4}, {"Feishu.exe", 0, 0}}),
            restarted.MonitorProcessInfoList());
  now = 1700000100;
  restarted.WatchPass();
  now = 1700000103;
  restarted.WatchPass();
  EXPECT_EQ(7, restarted.MonitorProcessInfoList()[0].total);

  // An emptied list sends nothing and leaves the last report in the file.
  monitor.SetMonitorProcessInfoList("");
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(onDisk, FileBytes());
}

// The file is replaced by a rename: a stop in the middle of a write leaves
// either the old file or a finished replacement, never a truncated list.
TEST_F(SoftwareMonitorTest, AnUnfinishedReplacementNeverCostsTheList) {
  monitor.LoadMonitorProcessInfoList();
  const std::string file = monitor.DataFile();
  const std::string good = "{\"list\":[{\"application\":\"Feishu.exe\",\"time\":60}]}\n";
  struct Case {
    const char* what;
    const char* file;         // nullptr: no ProcessInfo.txt
    const char* replacement;  // nullptr: no ProcessInfo.txt.new
    Names restored;
  };
  const Case cases[] = {
      {"stopped while writing the replacement", good.c_str(), "{\"list\":[{\"applic", {"Feishu.exe"}},
      {"stopped between removing the old file and the rename", nullptr, good.c_str(), {"Feishu.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::files::RemoveFile(file);
    platform::files::RemoveFile(file + ".new");
    if (c.file) std::ofstream(platform::files::NativePath(file), std::ios::binary) << c.file;
    if (c.replacement) std::ofstream(platform::files::NativePath(file + ".new"), std::ios::binary) << c.replacement;
    SoftwareMonitor loaded;
    loaded.LoadMonitorProcessInfoList();
    EXPECT_EQ(c.restored, NamesOf(loaded.MonitorProcessInfoList()));
  }
  // A report replaces the file and leaves no replacement behind.
  monitor.SetMonitorProcessInfoList("Feishu.exe");
  Reports();
  EXPECT_FALSE(platform::files::Exists(file + ".new"));
  EXPECT_NE(std::string::npos, FileBytes().find("\"time\":0"));
  platform::files::RemoveFile(file + ".new");
}

TEST_F(SoftwareMonitorTest, BadFilesAreLoggedAndKeepTheirWellFormedEntries) {
  monitor.LoadMonitorProcessInfoList();
  const std::string good = "{\"application\":\"Feishu.exe\",\"time\":3600}";
  const std::string header = "{\"commandItem\":\"MONITOR_SOFTWARE\",\"list\":[";
  struct Case {
    const char* what;
    std::string bytes;
    Names restored;
    const char* logged;  // the beginning of a line that must be logged
  };
  const std::vector<Case> cases = {
      {"empty", "", {}, "parse json data failed : "},
      {"truncated", header + good + ",{\"application\":\"WINW", {}, "parse json data failed : "},
      {"not JSON", "MZ\x90\x00 this is no report", {}, "parse json data failed : "},
      {"just below the size limit, padded", header + std::string(kMaxMonitorFileBytes - 200, ' ') + good + "]}\n",
       {"Feishu.exe"}, "parse json data : Feishu.exe\t3600"},
      {"root is a list", "[" + good + "]", {}, "ProcessInfo.txt holds no object"},
      {"list is a text", "{\"list\":\"Feishu.exe\"}", {}, "ProcessInfo.txt: \"list\" is not a list"},
      {"elements of other types", header + "7,\"DingTalk.exe\",null,[1]," + good + "]}", {"Feishu.exe"},
       "ProcessInfo.txt: 4 list elements passed over, the first: list element 0 is not an object"},
      {"an application that is a number", header + "{\"application\":12,\"time\":5}," + good + "]}", {"Feishu.exe"},
       "ProcessInfo.txt: 1 list elements passed over, the first: list element 0 has an application that is not a text"},
      {"a time that is a text", header + "{\"application\":\"WINWORD.EXE\",\"time\":\"9\"}," + good + "]}",
       {"WINWORD.EXE", "Feishu.exe"},
       "ProcessInfo.txt: the time of 1 entries is not a number, counted from 0, the first: WINWORD.EXE"},
      {"a time too large for any integer", header + "{\"application\":\"WINWORD.EXE\",\"time\":1e300}]}",
       {"WINWORD.EXE"}, "ProcessInfo.txt: the time of 1 entries is not a number"},
      {"missing members", header + "{}," + good + "]}", {"", "Feishu.exe"}, "parse json data : \t0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    monitor.SetMonitorProcessInfoList("");
    WriteFile(c.bytes);
    log.Clear();
    SoftwareMonitor loaded;
    loaded.LoadMonitorProcessInfoList();
    EXPECT_EQ(c.restored, NamesOf(loaded.MonitorProcessInfoList()));
    bool found = false;
    for (const auto& line : log.Messages()) found = found || line.rfind(c.logged, 0) == 0;
    EXPECT_TRUE(found) << c.logged;
  }
}

// A file far larger than any list the service writes is not read: it is
// kept aside with one log line and the service starts with an empty list. A
// file below the limit logs one line for all the elements it passes over.
TEST_F(SoftwareMonitorTest, LargeFilesCostOneLogLineAndNeverHoldUpTheStart) {
  monitor.LoadMonitorProcessInfoList();
  const std::string file = monitor.DataFile();
  const std::string good = "{\"application\":\"Feishu.exe\",\"time\":3600}";
  std::string ones;
  while (ones.size() < 2 * kMaxMonitorFileBytes) ones += "1,";
  std::string someOnes;
  for (int i = 0; i < 100000; ++i) someOnes += "1,";
  struct Case {
    const char* what;
    std::string bytes;
    Names restored;
    std::string logged;  // the one line about the file's faults
    bool keptAside;
  };
  const std::vector<Case> cases = {
      {"two mebibytes of elements that are no objects", "{\"list\":[" + ones + good + "]}", {},
       "LoadMonitorProcessInfoList: " + file + " is larger than 1048576 bytes, kept aside as " + file +
           ".unreadable, nothing restored",
       true},
      {"one byte above the limit", "{\"list\":[" + good + "]}" + std::string(kMaxMonitorFileBytes, ' '), {},
       "LoadMonitorProcessInfoList: " + file + " is larger than 1048576 bytes, kept aside as " + file +
           ".unreadable, nothing restored",
       true},
      {"100,000 elements that are no objects below the limit", "{\"list\":[" + someOnes + good + "]}",
       {"Feishu.exe"}, "ProcessInfo.txt: 100000 list elements passed over, the first: list element 0 is not an object",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::files::RemoveFile(file + ".unreadable");
    WriteFile(c.bytes);
    log.Clear();
    SoftwareMonitor loaded;
    loaded.LoadMonitorProcessInfoList();
    EXPECT_EQ(c.restored, NamesOf(loaded.MonitorProcessInfoList()));
    EXPECT_EQ(1, log.Count(c.logged)) << ::testing::PrintToString(log.Messages().size());
    // "read json file", then "raw json data", the line above and one per
    // restored entry when the file was read.
    EXPECT_LE(log.Messages().size(), 3u + c.restored.size());
    EXPECT_EQ(c.keptAside, platform::files::Exists(file + ".unreadable"));
    if (c.keptAside) {
      EXPECT_FALSE(platform::files::Exists(file)) << "the next report writes a new file";
      std::ifstream aside(platform::files::NativePath(file + ".unreadable"), std::ios::binary);
      std::ostringstream bytes;
      bytes << aside.rdbuf();
      EXPECT_EQ(c.bytes.size(), bytes.str().size()) << "the bytes are kept as they were";
    }
  }
  platform::files::RemoveFile(file + ".unreadable");
}

TEST_F(SoftwareMonitorTest, AnUnusableDataFolderKeepsNothingButMonitoringGoesOn) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the data folder is the machine's own on Windows";
  // A file where the data folder must be made (the log folder beside it can be).
  pc.SetSetting("roaming_appdata", "C:\\Roaming");
  ASSERT_TRUE(core::CreateDirectoryPath("C:\\Roaming\\Morva\\VarnelService\\"));
  std::ofstream(platform::files::NativePath("C:\\Roaming\\Morva\\VarnelService\\Data")) << "a file";
  monitor.LoadMonitorProcessInfoList();
  EXPECT_TRUE(log.Contains("LoadMonitorProcessInfoList: cannot create C:\\Roaming\\Morva\\VarnelService\\Data\\, "
                           "nothing is kept"))
      << ::testing::PrintToString(log.Messages());
  EXPECT_EQ("", monitor.DataFile());
  monitor.SetMonitorProcessInfoList("Feishu.exe");
  EXPECT_EQ(1u, Reports().size()) << "the report still goes out";

  SoftwareMonitor noFolder;
  pc.SetSetting("roaming_appdata", "none");
  log.Clear();
  noFolder.LoadMonitorProcessInfoList();
  EXPECT_EQ("", noFolder.DataFile());
  ASSERT_EQ(1u, log.Messages().size());
  EXPECT_EQ(0u, log.Messages()[0].rfind("LoadMonitorProcessInfoList: no application-data folder", 0));
}

TEST_F(SoftwareMonitorTest, TenThousandNamesInOneCommand) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += (i ? "," : "") + std::string("application") + std::to_string(i) + ".exe";
  commands::MonitorSoftwareCommand command(monitor);
  command.Execute(text);
  command.Execute(text);  // the same order again keeps one entry per name
  const auto list = monitor.MonitorProcessInfoList();
  ASSERT_EQ(10000u, list.size());
  EXPECT_EQ("application9999.exe", list.back().name);
  EXPECT_EQ(2, log.Count("Execute  MonitorSoftwareCommand start"));
  EXPECT_EQ(2, log.Count("Execute  MonitorSoftwareCommand end"));
  monitor.WatchPass();
  auto sent = Reports();
  ASSERT_EQ(1u, sent.size());
  Json::Value report;
  std::string errors;
  ASSERT_TRUE(core::ParseWithCharReader(sent[0].data(), sent[0].data() + sent[0].size(), report, errors));
  EXPECT_LT(report["list"].size(), 10000u) << "one frame carries the leading entries only";
  EXPECT_GT(report["list"].size(), 1000u);
}

// 3,000 names make a report of about 150 kB, which no frame carries: the
// report sent holds the leading entries that fit, the rest is logged as left
// out, and every entry keeps counting and is saved whole.
TEST_F(SoftwareMonitorTest, AReportLongerThanAFrameIsCutAndTheFileKeepsEveryTotal) {
  monitor.LoadMonitorProcessInfoList();
  StartedPrograms programs(pc);
  const std::uint32_t pid = programs.Start("varnelLastOne.exe");
  ASSERT_NE(0u, pid);
  std::string text;
  for (int i = 0; i < 2999; ++i) text += "application-" + std::to_string(100000 + i) + ".exe,";
  text += "varnelLastOne.exe";
  monitor.SetMonitorProcessInfoList(text);
  for (int s = 0; s <= 5; ++s) PassAt(1700000000 + s);
  log.Clear();
  const auto sent = Reports();
  ASSERT_EQ(1u, sent.size());
  ASSERT_LE(sent[0].size(), kMaxReportPayload);
  Json::Value report;
  std::string errors;
  ASSERT_TRUE(core::ParseWithCharReader(sent[0].data(), sent[0].data() + sent[0].size(), report, errors)) << errors;
  const unsigned kept = report["list"].size();
  EXPECT_GT(kept, 1000u);
  EXPECT_LT(kept, 3000u);
  EXPECT_EQ("application-100000.exe", report["list"][0]["application"].asString());
  // One entry more would not have fitted.
  auto leading = monitor.MonitorProcessInfoList();
  leading.resize(kept + 1);
  EXPECT_GT(MonitorReportText(leading).size(), kMaxReportPayload);
  EXPECT_EQ(1, log.Count("ReportMonitoredSoftware: the report of 3000 applications does not fit one frame, the last " +
                         std::to_string(3000 - kept) + " left out"));

  Json::Value saved;
  const std::string bytes = FileBytes();
  ASSERT_TRUE(core::ParseWithCharReader(bytes.data(), bytes.data() + bytes.size(), saved, errors)) << errors;
  ASSERT_EQ(3000u, saved["list"].size()) << "the file keeps every entry";
  EXPECT_EQ("varnelLastOne.exe", saved["list"][2999]["application"].asString());
  EXPECT_EQ(5, saved["list"][2999]["time"].asInt()) << "an entry left out of the report still counts";
}

// The seconds a program ran are measured on the monotonic clock: setting the
// wall clock back a day or forward a year while it runs changes its total by
// nothing. Runs with the wall clock stepped by libfaketime (its own ctest
// entry); the monitor uses the service's own clock.
TEST(SoftwareMonitorSteppedWallClockTest, AClockStepChangesNoTotal) {
  testing_support::SteppedWallClock wall;
  if (!wall.Available()) GTEST_SKIP() << "needs the wall clock stepped (ctest entry reports_stepped_wall_clock)";
  TestPc pc;
  CapturedLog log;
  StartedPrograms programs(pc);
  SoftwareMonitor monitor;
  monitor.SetMonitorProcessInfoList("varnelStepped.exe");
  struct Case {
    const char* step;
    long long seconds;
  };
  const Case cases[] = {{"-1d", -86400}, {"+365d", 31536000}};
  std::int32_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::uint32_t pid = programs.Start("varnelStepped.exe");
    ASSERT_NE(0u, pid);
    const auto started = std::chrono::steady_clock::now();
    monitor.WatchPass();  // the first sighting
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    monitor.WatchPass();
    const long long lead = testing_support::SteppedWallClock::WallMinusSteady();
    wall.Step(c.step);
    EXPECT_NEAR(lead + c.seconds, testing_support::SteppedWallClock::WallMinusSteady(), 2) << "the step took effect";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    monitor.WatchPass();
    programs.End(pid);
    monitor.WatchPass();  // the first pass that misses it
    wall.Step("+0");
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    const std::int32_t total = monitor.MonitorProcessInfoList()[0].total;
    EXPECT_GE(total - before, 1);
    EXPECT_LE(total - before, ran.count() + 1);
    before = total;
  }
}

// Reports and commands come on other threads while the watch thread counts:
// none of them waits for more than the counting of one pass, and the watch
// thread ends promptly between passes. The list fits one frame, so a report
// is only its own text: a report that waited through the watch's 1 s pause
// would take a second, where one pass takes milliseconds even on a loaded
// machine under ThreadSanitizer.
TEST(SoftwareMonitorConcurrencyTest, ReportsAndCommandsWaitAtMostOnePass) {
  constexpr int kNames = 1000;
  constexpr int kReports = 12;  // a count, not a time: a slow machine takes longer, not fewer
  TestPc pc;
  CapturedLog log;
  SoftwareMonitor monitor;
  std::string text;
  for (int i = 0; i < kNames; ++i) text += (i ? "," : "") + std::string("watched") + std::to_string(i) + ".exe";
  monitor.SetMonitorProcessInfoList(text);
  monitor.StartWatch();
  monitor.StartWatch();  // a second start does nothing
  std::atomic<bool> stop{false};
  std::thread commands([&] {
    while (!stop) {
      monitor.SetMonitorProcessInfoList(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::chrono::steady_clock::duration longest{};
  int reports = 0;
  // Twelve reports 200 ms apart span more than two of the watch's passes.
  for (int i = 0; i < kReports; ++i) {
    const auto start = std::chrono::steady_clock::now();
    monitor.ReportMonitoredSoftware([&](std::string) { ++reports; });
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  commands.join();
  const auto stopStart = std::chrono::steady_clock::now();
  monitor.StopWatch();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(900))
      << "the watch thread is ended between passes, not after its pause";
  EXPECT_EQ(kReports, reports) << "every report was sent";
  // Holding the list through the pause between passes would show here.
  EXPECT_LT(longest, std::chrono::milliseconds(500));
  EXPECT_EQ(static_cast<std::size_t>(kNames), monitor.MonitorProcessInfoList().size());
}

}  // namespace
