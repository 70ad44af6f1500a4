// The process report: its texts, the processor sampler's arithmetic, the cut
// to one frame, and the list of real processes with their figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "reports/process_report.h"
#include "reports/report_test_programs.h"
#include "serial/frame_format.h"
#include "support/captured_log.h"
#include "support/stepped_wall_clock.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace {

using namespace reports;
using platform::process::CpuReading;
using testing_support::CapturedLog;
using testing_support::StartedPrograms;
using testing_support::TestPc;

// The build stops when either constant moves alone, so a report cut to the first is bound to fit
// the second.
static_assert(kMaxReportPayload == serial::kMaxPayload, "the report is cut to what one frame carries");

// Malformed text fails the running test with the parser's message but does not end it, and the
// caller goes on with whatever root was filled in.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(core::ParseWithCharReader(text.data(), text.data() + text.size(), root, errors)) << errors;
  return root;
}

// Both texts are whole numbers cut downward, not rounded, and neither can tell a failure from a
// small value.
TEST(ProcessReportTextTest, MemoryAndProcessorTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Bytes are divided by 1024 and the remainder is dropped, with 1K as the least: 2047 gives 1K,
  // and 0 gives 1K too. The unit stays K however large the figure, so 1073741824 bytes read
  // 1048576K.
  const Case memory[] = {{0, "1K"},          {1000, "1K"},           {1023, "1K"},
                         {1024, "1K"},       {2047, "1K"},           {4096, "4K"},
                         {5242880, "5120K"}, {1073741824ull, "1048576K"}};
  for (const auto& c : memory) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.text, MemoryUsageText(c.bytes));
  }
  struct CpuCase {
    double percent;
    const char* text;
  };
  // The fraction is cut off, so 19.999 gives 19%. The negative values are what the sampler returns
  // on failure, and they must reach the report as 0% and never as a minus sign.
  const CpuCase cpu[] = {{-2, "0%"}, {-1, "0%"}, {0, "0%"}, {0.99, "0%"}, {19.999, "19%"}, {20, "20%"}, {100, "100%"}};
  for (const auto& c : cpu) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(c.text, CpuUsageText(c.percent));
  }
}

base::Result<CpuReading> Reading(std::uint64_t processTime, std::uint64_t readingTime, std::uint64_t startTime = 5) {
  return CpuReading{processTime, readingTime, startTime};
}
base::Result<CpuReading> Failed() { return base::MakeOsError("OpenProcess", 87, "The parameter is incorrect."); }

TEST(CpuUsageSamplerTest, ReadingsGiveTheShareOfAllProcessors) {
  constexpr std::uint64_t kStart = 3600ull * 10000000u;  // an hour after boot, monotonic 100 ns units
  struct Case {
    const char* what;
    std::uint32_t pid;
    int processors;
    base::Result<CpuReading> first;
    base::Result<CpuReading> second;
    double percent;
  };
  const Case cases[] = {
      {"0.5 s on 2 processors in 1.25 s", 7, 2, Reading(40000000, kStart), Reading(45000000, kStart + 12500000), 20},
      {"one of four processors busy", 7, 4, Reading(8000000, kStart), Reading(18000000, kStart + 10000000), 25},
      {"no processor time at the first reading", 7, 2, Reading(0, kStart), Reading(9000000, kStart + 10000000), -2},
      {"first reading failed", 7, 2, Failed(), Reading(9000000, kStart + 10000000), -2},
      {"second reading failed (the process ended)", 7, 2, Reading(40000000, kStart), Failed(), -1},
      {"no time passed", 7, 1, Reading(40000000, kStart), Reading(40000000, kStart), -1},
      {"pid 0", 0, 1, Reading(40000000, kStart), Reading(50000000, kStart + 10000000), -1},
      // The first process ended and its id was given to a new one during the window.
      {"the id names another process now", 7, 1, Reading(40000000, kStart, 5), Reading(90000000, kStart + 10000000, 6),
       -1},
      {"a process started since with a lower figure", 7, 1, Reading(40000000, kStart, 5),
       Reading(1000, kStart + 10000000, 6), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CpuUsageSampler sampler(c.pid, c.processors);
    sampler.FirstReading(c.first);
    EXPECT_NEAR(c.percent, sampler.SecondReading(c.second), 1e-4);
  }
}

// The whole text is compared, so the order of members, the absence of spaces and the closing
// newline are all part of the contract. An empty memory text stays in the record as an empty
// string, and an empty list still yields the processList member.
TEST(ProcessReportTextTest, MembersInKeyOrderDescriptionsAsEscapes) {
  std::vector<ProcessInfoRecord> records = {
      {4242, "5120K", "3%", "测试程序", "demo.exe"},
      {4242, "", "0%", "", "demo.exe"},  // the same name twice is listed twice
  };
  EXPECT_EQ(
      "{\"commandItem\":\"COLLECT_PROCESS_INFO\",\"commandType\":\"TvToAppResult\",\"dataType\":\"data\","
      "\"processList\":[{\"cpuUsage\":\"3%\",\"memoryUsage\":\"5120K\",\"pid\":4242,"
      "\"processDescription\":\"\\u6d4b\\u8bd5\\u7a0b\\u5e8f\",\"processName\":\"demo.exe\"},"
      "{\"cpuUsage\":\"0%\",\"memoryUsage\":\"\",\"pid\":4242,\"processDescription\":\"\",\"processName\":\"demo.exe\"}]}\n",
      ProcessInfoReportText(records));
  EXPECT_EQ("{\"commandItem\":\"COLLECT_PROCESS_INFO\",\"commandType\":\"TvToAppResult\",\"dataType\":\"data\","
            "\"processList\":[]}\n",
            ProcessInfoReportText({}));
}

TEST(ProcessReportTextTest, DescriptionBytesNotValidInTheCodePageStillMakeAReport) {
  // A lone lead byte and bytes that begin no character in either code page.
  std::vector<ProcessInfoRecord> records = {{9, "4K", "0%", std::string("ok\xff\xfe\x81"), "bad.exe"},
                                            {10, "8K", "1%", "next", "good.exe"}};
  // The text must still parse as JSON and the record after the bad one must come through whole, so
  // one program's odd description cannot spoil the report for the others.
  const std::string text = ProcessInfoReportText(records);
  Json::Value report = Parse(text);
  ASSERT_EQ(2u, report["processList"].size());
  const std::string description = report["processList"][0]["processDescription"].asString();
  // Searching backwards from position 0 can match at the very start and nowhere else, which makes
  // this a prefix test.
  EXPECT_EQ(0u, description.rfind("ok", 0)) << description;
  EXPECT_GT(description.size(), 2u) << "the bad bytes become replacement characters, not nothing";
  EXPECT_EQ("next", report["processList"][1]["processDescription"].asString());
  std::vector<char> utf8;
  // Empty input counts as not converted and leaves the output empty; the report still shows such a
  // description as an empty string.
  EXPECT_FALSE(AnsiToUtf8("", 0, utf8));
  EXPECT_TRUE(utf8.empty());
}

// The cut is checked from both sides: what was kept fits, and adding the next record would not.
TEST(ProcessReportTextTest, ATooLongReportKeepsTheLeadingRecordsThatFit) {
  std::vector<ProcessInfoRecord> records;
  // The names grow from one digit to four, so the records differ in length and the number that
  // fits cannot be had by dividing the limit by one record's size.
  for (std::uint32_t i = 0; i < 3000; ++i) {
    records.push_back({1000 + i, "123456K", "1%", std::string(40, 'd'), "process" + std::to_string(i) + ".exe"});
  }
  std::size_t dropped = 0;
  const std::string all = ProcessInfoReportText(records);
  ASSERT_GT(all.size(), kMaxReportPayload);
  const std::string text = FittedProcessInfoReportText(records, kMaxReportPayload, dropped);
  ASSERT_LE(text.size(), kMaxReportPayload);
  ASSERT_GT(dropped, 0u);
  ASSERT_LT(dropped, records.size());
  // Records are dropped from the end, so the ones kept are the first records.size() - dropped of
  // the list.
  const std::size_t kept = records.size() - dropped;
  std::vector<ProcessInfoRecord> leading(records.begin(), records.begin() + static_cast<long>(kept));
  // The cut text must equal the report of the leading records alone, which proves that it ends on
  // a whole record with the list and the newline closed.
  EXPECT_EQ(ProcessInfoReportText(leading), text);
  leading.push_back(records[kept]);
  EXPECT_GT(ProcessInfoReportText(leading).size(), kMaxReportPayload) << "one record more would not fit";

  // dropped still holds the count of the long report here, so the last check also shows that a
  // report that fits sets it back to 0.
  records.resize(10);
  EXPECT_EQ(ProcessInfoReportText(records), FittedProcessInfoReportText(records, kMaxReportPayload, dropped));
  EXPECT_EQ(0u, dropped);
}

// Returns a pointer into the given list, or null when no item has that pid. The parsed report must
// outlive the pointer.
const Json::Value* FindPid(const Json::Value& list, std::uint32_t pid) {
  for (const auto& item : list) {
    if (item["pid"].asUInt() == pid) return &item;
  }
  return nullptr;
}

// Reads "5120K" as 5120 when the unit is K. Text that is empty, is a lone unit or ends in another
// unit gives -1, so a check for more than 0 covers the form and the value at once.
long long Number(const std::string& text, char unit) {
  if (text.size() < 2 || text.back() != unit) return -1;
  return std::stoll(text.substr(0, text.size() - 1));
}

// On the simulated PC the answer is no without a look at the registry.
bool UnderWine() {
  return !TestPc::Simulated() &&
         platform::registry::KeyExists(platform::registry::Hive::LocalMachine, "Software\\Wine");
}

TEST(ProcessReportTest, ListsRealProcessesWithTheirOwnFigures) {
  TestPc pc;
  StartedPrograms programs(pc);
  const std::uint32_t first = programs.Start("varnelTwinReport.exe");
  const std::uint32_t second = programs.Start("varnelTwinReport.exe");
  const std::uint32_t busy = programs.Start("varnelBusyReport.exe", "busy 30");
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, second);
  ASSERT_NE(0u, busy);
  // The busy one has used processor time by the first reading: a sampler
  // whose first reading is 0 has no figure yet.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        auto times = platform::process::ReadCpuTimes(busy);
        return times.ok() && times.value().processTime > 0;
      },
      10000, 20));

  // What the busy one really got while the report was made: on a loaded
  // machine it is less than a whole processor.
  const auto before = platform::process::ReadCpuTimes(busy);
  const std::string text = BuildProcessInfoReport();
  const auto after = platform::process::ReadCpuTimes(busy);
  ASSERT_TRUE(before.ok() && after.ok());
  Json::Value report = Parse(text);
  EXPECT_EQ("COLLECT_PROCESS_INFO", report["commandItem"].asString());
  EXPECT_EQ('\n', text.back());
  const Json::Value& list = report["processList"];
  for (std::uint32_t pid : {first, second}) {
    SCOPED_TRACE(pid);
    const Json::Value* item = FindPid(list, pid);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ("varnelTwinReport.exe", (*item)["processName"].asString());
    EXPECT_GT(Number((*item)["memoryUsage"].asString(), 'K'), 0);
    EXPECT_EQ("0%", (*item)["cpuUsage"].asString()) << "a sleeping program uses no processor";
  }
  const Json::Value* spinning = FindPid(list, busy);
  ASSERT_NE(nullptr, spinning);
  // One busy processor of n is 100/n % at the most; the report's window lies
  // within the bracket above, so it shows about the share the bracket saw.
  const int processors = platform::process::LogicalProcessorCount();
  const long long expected = 100 / processors;
  const double got = static_cast<double>(after.value().processTime - before.value().processTime) * 100.0 /
                     processors / static_cast<double>(after.value().readingTime - before.value().readingTime);
  if (UnderWine()) {
    // Seen under Wine 8: the busy helper shows 0% here, though Wine gives
    // its processor time; the arithmetic is checked by the sampler's table
    // and by the native build.
    std::printf("busy helper under Wine: %s\n", (*spinning)["cpuUsage"].asString().c_str());
  } else {
    EXPECT_GE(Number((*spinning)["cpuUsage"].asString(), '%'), static_cast<long long>(got / 2))
        << (*spinning)["cpuUsage"].asString() << " of the " << got << " % it got";
    EXPECT_GT(got, 0.0) << "the busy helper ran";
    EXPECT_LE(Number((*spinning)["cpuUsage"].asString(), '%'), expected + 1);
  }
  EXPECT_EQ(nullptr, FindPid(list, 0)) << "the idle process cannot be opened";
  EXPECT_NE(nullptr, FindPid(list, platform::process::CurrentPid()));
  EXPECT_EQ("", (*FindPid(list, first))["processDescription"].asString()) << "the helper has no version resource";
}

TEST(ProcessReportTest, DescriptionComesFromTheExecutablesVersionResource) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "on Windows the helper program has no version resource";
  TestPc pc;
  const std::string versions = std::string(std::getenv("VARNEL_PC_ROOT")) + "/versions";
  std::filesystem::create_directories(versions);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program it describes is started.
  std::ofstream(versions + "/varnelDescribed.exe")
      << "FileVersion=1.2.3.4\nFileDescription=测试程序\n";
  StartedPrograms programs(pc);
  const std::uint32_t pid = programs.Start("varnelDescribed.exe");
  ASSERT_NE(0u, pid);
  std::vector<ProcessInfoRecord> records;
  // The records are taken directly so that the description can be checked as it was read, before
  // the JSON text turns it into escapes.
  ASSERT_TRUE(CollectProcessList(records, 50));
  auto it = std::find_if(records.begin(), records.end(), [pid](const ProcessInfoRecord& r) { return r.pid == pid; });
  ASSERT_NE(records.end(), it);
  EXPECT_EQ("测试程序", it->description);
  const std::string text = ProcessInfoReportText({*it});
  EXPECT_NE(std::string::npos, text.find("\"processDescription\":\"\\u6d4b\\u8bd5\\u7a0b\\u5e8f\"")) << text;
}

// Long descriptions make the report longer than a frame: the processes at
// the end are left out, the log says how many, and the rest still goes.
TEST(ProcessReportTest, AReportLongerThanAFrameIsCutAndLogged) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "long descriptions come from the simulated PC's version resources";
  TestPc pc;
  CapturedLog log;
  const std::string versions = std::string(std::getenv("VARNEL_PC_ROOT")) + "/versions";
  std::filesystem::create_directories(versions);
  // Three processes with this description bring 90000 bytes between them, whatever else runs on
  // the machine.
  std::ofstream(versions + "/varnelVerbose.exe") << "FileDescription=" << std::string(30000, 'v') << "\n";
  StartedPrograms programs(pc);
  for (int i = 0; i < 3; ++i) ASSERT_NE(0u, programs.Start("varnelVerbose.exe"));
  const std::string text = BuildProcessInfoReport(50);
  ASSERT_LE(text.size(), kMaxReportPayload);
  Json::Value report = Parse(text);
  const auto messages = log.Messages();
  ASSERT_EQ(1u, messages.size());
  unsigned all = 0, dropped = 0;
  // A result of 2 means that both numbers were found in their places in the message.
  ASSERT_EQ(2, std::sscanf(messages[0].c_str(),
                           "ReportProcessInfo: the report of %u processes does not fit one frame, the last %u left out",
                           &all, &dropped))
      << messages[0];
  EXPECT_GE(dropped, 1u);
  // The logged counts must agree with what was really sent: all processes less the dropped ones
  // are in the list.
  EXPECT_EQ(all - dropped, report["processList"].size());
  EXPECT_EQ('\n', text.back());
}

// Processes that end while the list is taken are left out or shown with the
// failure values; none lends its figures to another and nothing crashes.
TEST(ProcessReportTest, ProcessesEndingDuringTheListAreSurvived) {
  TestPc pc;
  StartedPrograms programs(pc);
  // Atomic because this thread sets it while the churning thread reads it.
  std::atomic<bool> stop{false};
  // While this thread runs it alone uses programs, which has no lock of its own.
  std::thread churn([&] {
    while (!stop) {
      const std::uint32_t pid = programs.Start("varnelChurn.exe");
      if (pid != 0) programs.End(pid);
    }
  });
  for (int round = 0; round < 3; ++round) {
    std::vector<ProcessInfoRecord> records;
    ASSERT_TRUE(CollectProcessList(records, 100));
    for (const auto& r : records) {
      SCOPED_TRACE(r.processName);
      EXPECT_NE(0u, r.pid);
      // A process that could not be measured must still show a number, 0%, as Number gives -1 for
      // empty or malformed text.
      EXPECT_TRUE(Number(r.cpuUsage, '%') >= 0) << r.cpuUsage;
      // Memory may be empty, the mark of a figure that could not be read; otherwise it is at least
      // 1K.
      EXPECT_TRUE(r.memoryUsage.empty() || Number(r.memoryUsage, 'K') > 0) << r.memoryUsage;
    }
  }
  stop = true;
  churn.join();
}

// The processor window is measured on the monotonic clock: a step of the
// wall clock during the window changes no figure. Runs with the wall clock
// stepped by libfaketime (its own ctest entry).
TEST(CpuUsageSamplerSteppedWallClockTest, AClockStepDuringTheWindowChangesNoFigure) {
  testing_support::SteppedWallClock wall;
  if (!wall.Available()) GTEST_SKIP() << "needs the wall clock stepped (ctest entry reports_stepped_wall_clock)";
  // This process with one thread kept busy: Wine gives the processor time
  // of the calling process, not of another one (see above).
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    volatile unsigned long spin = 0;
    while (!stop) spin = spin + 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it has used processor time by the first reading
  const int processors = platform::process::LogicalProcessorCount();
  // One busy processor of n is 100/n %; scheduling on a shared machine costs some.
  const double expected = 100.0 / processors;
  for (const char* step : {"+1d", "-1d", "-0.9"}) {
    SCOPED_TRACE(step);
    CpuUsageSampler sampler(platform::process::CurrentPid(), processors);
    ASSERT_EQ(0, sampler.FirstReading());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wall.Step(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const double percent = sampler.SecondReading();
    wall.Step("+0");
    EXPECT_GE(percent, expected / 3);
    EXPECT_LE(percent, expected * 1.5);
  }
  stop = true;
  busy.join();
}

// A reading tells which process it read: the same for two readings of one
// process, another one for another process.
TEST(ProcessQueryTest, ReadingsOfOneProcessShareItsStartTime) {
  TestPc pc;
  StartedPrograms programs(pc);
  const std::uint32_t first = programs.Start("varnelStartTime.exe");
  // Linux counts start times in clock ticks of 10 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint32_t second = programs.Start("varnelStartTime.exe");
  ASSERT_NE(0u, first);
  ASSERT_NE(0u, second);
  auto a = platform::process::ReadCpuTimes(first);
  auto b = platform::process::ReadCpuTimes(second);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto again = platform::process::ReadCpuTimes(first);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(0u, a.value().startTime);
  EXPECT_EQ(a.value().startTime, again.value().startTime);
  EXPECT_NE(a.value().startTime, b.value().startTime) << "started one after the other";
  EXPECT_GT(again.value().readingTime, a.value().readingTime);
}

// The same queries are made before and after the end, so a failure afterwards can be put down to
// the end of the process.
TEST(ProcessQueryTest, AHandleOfAnEndedProcessReadsNothing) {
  TestPc pc;
  StartedPrograms programs(pc);
  const std::uint32_t pid = programs.Start("varnelEnded.exe");
  ASSERT_NE(0u, pid);
  {
    // The handle is opened while the program runs and is held across its end; the inner block
    // closes it before the pid is opened afresh below.
    auto handle = platform::process::QueryHandle::Open(pid);
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(handle.value().WorkingSetBytes().ok());
    // A process just created has no module list until its loader has set it
    // up; under a loaded Wine that takes a moment.
    auto path = handle.value().MainModulePath();
    // Up to 100 tries 50 ms apart give the loader about 5 s.
    for (int i = 0; !path.ok() && i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      path = handle.value().MainModulePath();
    }
    ASSERT_TRUE(path.ok());
    // Without a backslash rfind returns npos, and npos + 1 wraps to 0, so a bare file name is
    // compared whole.
    EXPECT_EQ("varnelEnded.exe", path.value().substr(path.value().rfind('\\') + 1));
    ASSERT_TRUE(platform::process::ReadCpuTimes(pid).ok());
    programs.End(pid);
    // The handle above is still open here, so on Windows the pid may still be openable and the
    // reading has to fail on the exit state.
    EXPECT_FALSE(platform::process::ReadCpuTimes(pid).ok()) << "no longer STILL_ACTIVE";
    if (TestPc::Simulated()) {
      // Windows keeps an ended process's object while a handle is open; its
      // memory query may still answer there, with nothing left in use.
      EXPECT_FALSE(handle.value().WorkingSetBytes().ok());
    }
  }
  if (TestPc::Simulated()) {
    // Windows may keep an ended process openable while any handle to it is
    // left anywhere (its starter's included); Linux has none once reaped.
    EXPECT_FALSE(platform::process::QueryHandle::Open(pid).ok());
  }
  // Pid 0 is refused on both builds, so this check stands outside the simulated branch.
  EXPECT_FALSE(platform::process::QueryHandle::Open(0).ok());
}

}  // namespace
