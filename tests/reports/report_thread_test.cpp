// The report thread: what each report message does, when the timers fire,
// how an interval change re-arms, the period cap, and the service's own slots.
// A stepped clock stands in for time, so no test waits for a report period.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"
#include "reports/report_intervals.h"
#include "reports/report_thread.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using namespace reports;
using Seq = std::vector<std::string>;

using testing_support::CapturedLog;

// The service's slots, with each report replaced by a recorder of its name.
class ReportThreadTest : public ::testing::Test {
 protected:
  ReportThreadTest() : thread(RecordingSlots(), [this] { return now; }) {}
  ~ReportThreadTest() override {
    HardwareReportInterval() = 300;
    MonitorReportInterval() = 300;
  }

  std::vector<ReportSlot> RecordingSlots() {
    auto slots = ServiceReportSlots([](std::string) { ADD_FAILURE() << "the real report must not run"; });
    for (auto& slot : slots) {
      const std::string name = Name(slot.message);
      slot.run = [this, name] {
        runs.push_back(name);
        now += runTimeMs;
      };
    }
    return slots;
  }

  static std::string Name(unsigned message) {
    switch (message) {
      case WM_REPORT_HARDWARE: return "hardware";
      case WM_REPORT_PROCESS: return "process";
      case WM_REPORT_SOFTWARE: return "software";
      case WM_REPORT_MEETING: return "meeting";
      default: break;
    }
    return "?";
  }

  // Moves the clock to `at` (ms) and returns the reports run there.
  Seq At(std::uint32_t at) {
    now = at;
    thread.RunPending();
    Seq out;
    out.swap(runs);
    return out;
  }

  std::uint32_t now = 0;
  std::uint32_t runTimeMs = 0;  // how far the clock moves while a report runs
  Seq runs;
  testing_support::TestPc pc;  // where the log would go
  CapturedLog log;
  ReportThread thread;
};

struct Step {
  std::uint32_t atMs;
  Seq runs;
};

void ExpectSteps(const std::vector<Step>& steps, const std::function<Seq(std::uint32_t)>& at) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.atMs);
    EXPECT_EQ(s.runs, at(s.atMs));
  }
}

TEST(ReportMessageTest, ValuesAreWmUserPlusTheTimerIds) {
  const unsigned messages[] = {WM_REPORT_HARDWARE, WM_REPORT_PROCESS, WM_REPORT_SOFTWARE, WM_REPORT_MEETING};
  const unsigned values[] = {1225, 1226, 1227, 1228};
  const unsigned timers[] = {201, 202, 203, 204};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(values[i], messages[i]);
    EXPECT_EQ(timers[i], ReportTimerId(messages[i]));
  }
}

TEST(ReportPeriodTest, SecondsBecomeMillisecondsWithinWhatATimerHolds) {
  struct Case {
    int seconds;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {6, 6000u},
      {30, 30000u},
      {300, 300000u},
      {2147483, 2147483000u},  // the longest that fits
      {2147484, 0x7FFFFFFFu},  // one second more is capped
      {5000000, 0x7FFFFFFFu},  // would wrap a 32-bit product
      {INT_MAX, 0x7FFFFFFFu},
      {1, 1000u},
      {0, 1000u},   // never posted (the commands refuse it), but no busy timer either
      {-7, 1000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.ms, ReportPeriodMs(c.seconds));
  }
}

TEST_F(ReportThreadTest, StartMessagesRunEachReportOnceInOrderThenItsTimer) {
  thread.Post(WM_REPORT_PROCESS);
  thread.Post(WM_REPORT_HARDWARE);
  thread.Post(WM_REPORT_SOFTWARE);
  thread.Post(WM_REPORT_MEETING);
  EXPECT_EQ((Seq{"process", "hardware", "software", "meeting"}), At(0));
  EXPECT_EQ((Seq{"Update software report interval : 300", "Update software report interval : 300",
                 "Update process report interval : 300", "Update process meeting interval : 30"}),
            log.Take());
  ExpectSteps({{29999, {}},
               {30000, {"meeting"}},
               {60000, {"meeting"}},
               {270000, {"meeting"}},  // the firings missed since 90 s come once
               {299999, {}},
               {300000, {"hardware", "process", "software", "meeting"}},  // due together: timer order
               {330000, {"meeting"}},
               {600000, {"meeting", "hardware", "process", "software"}}},  // the longest due first
              [this](std::uint32_t t) { return At(t); });
  EXPECT_EQ(Seq{}, log.Take()) << "timer firings are not logged";
}

TEST_F(ReportThreadTest, IntervalChangeRunsAtOnceAndReplacesTheOldRhythm) {
  thread.Post(WM_REPORT_PROCESS);
  thread.Post(WM_REPORT_HARDWARE);
  At(0);
  log.Take();
  // UPDATE_HARDWARE_INTERVAL with 6, at 100 s.
  HardwareReportInterval() = 6;
  thread.Post(WM_REPORT_HARDWARE);
  EXPECT_EQ(Seq{"hardware"}, At(100000));
  EXPECT_EQ(Seq{"Update software report interval : 6"}, log.Take());
  ExpectSteps({{105999, {}},
               {106000, {"hardware"}},
               {112000, {"hardware"}},
               {294000, {"hardware"}},  // caught up once, not once per missed period
               {299999, {}},
               {300000, {"hardware", "process"}},  // the process report keeps its 300 s
               {306000, {"hardware"}}},
              [this](std::uint32_t t) { return At(t); });
}

TEST_F(ReportThreadTest, PeriodIsReadWhenTheMessageIsHandled) {
  MonitorReportInterval() = 300;
  thread.Post(WM_REPORT_SOFTWARE);
  // The command set the new value after posting an earlier message: the thread
  // sees the value of the moment it handles the message.
  MonitorReportInterval() = 4;
  EXPECT_EQ(Seq{"software"}, At(0));
  EXPECT_EQ(Seq{"Update process report interval : 4"}, log.Take());
  ExpectSteps({{3999, {}}, {4000, {"software"}}, {8000, {"software"}}},
              [this](std::uint32_t t) { return At(t); });
  // Changing the setting alone re-arms nothing: the old period stays until a message.
  MonitorReportInterval() = 10;
  EXPECT_EQ(Seq{"software"}, At(12000));
  thread.Post(WM_REPORT_SOFTWARE);
  EXPECT_EQ(Seq{"software"}, At(13000));
  EXPECT_EQ(Seq{"Update process report interval : 10"}, log.Take());
  ExpectSteps({{16000, {}}, {22999, {}}, {23000, {"software"}}}, [this](std::uint32_t t) { return At(t); });
}

TEST_F(ReportThreadTest, TheTimerCountsFromTheEndOfTheFirstRun) {
  runTimeMs = 1000;  // the hardware report samples the processor for a second
  HardwareReportInterval() = 6;
  thread.Post(WM_REPORT_HARDWARE);
  EXPECT_EQ(Seq{"hardware"}, At(0));  // the clock now reads 1,000
  ExpectSteps({{6999, {}}, {7000, {"hardware"}}}, [this](std::uint32_t t) { return At(t); });
}

TEST_F(ReportThreadTest, HugeIntervalIsCappedNotWrapped) {
  HardwareReportInterval() = 5000000;  // 5e9 ms would wrap to about 8.2 days in 32 bits
  thread.Post(WM_REPORT_HARDWARE);
  EXPECT_EQ(Seq{"hardware"}, At(0));
  EXPECT_EQ(Seq{"Update software report interval : 5000000"}, log.Take());
  ExpectSteps({{705032704u, {}}, {0x7FFFFFFEu, {}}, {0x7FFFFFFFu, {"hardware"}}},
              [this](std::uint32_t t) { return At(t); });
}

TEST_F(ReportThreadTest, OtherMessagesAreDropped) {
  const unsigned others[] = {0u, 1224u, 1229u, 201u, 0x0400u};
  for (unsigned m : others) thread.Post(m);
  EXPECT_EQ(5, thread.RunPending());
  EXPECT_EQ(Seq{}, At(600000));
  EXPECT_EQ(Seq{}, log.Take());
}

// The service's slots with their real reports: each message runs its report
// at once and arms its timer; the software usage report sends nothing while
// nothing is monitored, and the meeting state is sent at the first check only.
TEST(ServiceReportSlotsTest, EveryReportRunsAndArms) {
  testing_support::TestPc pc;
  CapturedLog log;
  Seq sent;
  std::uint32_t now = 0;
  ReportThread thread(ServiceReportSlots([&sent](std::string text) { sent.push_back(std::move(text)); }),
                      [&now] { return now; });
  thread.Post(WM_REPORT_PROCESS);
  thread.Post(WM_REPORT_HARDWARE);
  thread.Post(WM_REPORT_SOFTWARE);
  thread.Post(WM_REPORT_MEETING);
  EXPECT_EQ(4, thread.RunPending());
  Seq items;
  for (const auto& text : sent) {
    Json::Value report;
    std::string errors;
    ASSERT_TRUE(core::ParseWithCharReader(text.data(), text.data() + text.size(), report, errors)) << text;
    EXPECT_EQ('\n', text.back());
    items.push_back(report["commandItem"].asString());
  }
  EXPECT_EQ((Seq{"COLLECT_PROCESS_INFO", "COLLECT_HARDWARE_INFO", "MEETING_STOPED"}), items);
  auto lines = log.Take();
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Update ", 0) != 0; }),
              lines.end());
  EXPECT_EQ((Seq{"Update software report interval : 300", "Update software report interval : 300",
                 "Update process report interval : 300", "Update process meeting interval : 30"}),
            lines);
  sent.clear();
  now = 30000;
  EXPECT_EQ(1, thread.RunPending()) << "the meeting check's timer";
  EXPECT_EQ(Seq{}, sent) << "the state has not changed";
  now = 300000;
  EXPECT_EQ(4, thread.RunPending());
  ASSERT_EQ(2u, sent.size()) << "the process and hardware reports again";
}

// Counts the runs of each report; safe to read while the thread runs.
struct RunCounter {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<unsigned> order;
  void Add(unsigned message) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(message);
    }
    changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= count; });
  }
};

TEST(ReportConcurrencyTest, MessagesPostedFromManyThreadsAreAllHandledOnTheThread) {
  testing_support::TestPc pc;
  CapturedLog log;
  RunCounter counter;
  std::atomic<std::thread::id> runner{};
  std::atomic<bool> otherThread{false};
  std::vector<ReportSlot> slots = ServiceReportSlots([](std::string) {});
  for (auto& slot : slots) {
    const unsigned message = slot.message;
    slot.run = [&, message] {
      const auto self = std::this_thread::get_id();
      std::thread::id expected{};
      if (!runner.compare_exchange_strong(expected, self) && expected != self) otherThread = true;
      counter.Add(message);
    };
  }
  ReportThread thread(std::move(slots));
  thread.Start();
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  const unsigned messages[] = {WM_REPORT_HARDWARE, WM_REPORT_PROCESS, WM_REPORT_SOFTWARE, WM_REPORT_MEETING};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&thread, &messages, p] {
      for (int i = 0; i < kEach; ++i) thread.Post(messages[(p + i) % 4]);
    });
  }
  for (auto& t : posters) t.join();
  ASSERT_TRUE(counter.WaitFor(kPosters * kEach));
  thread.Stop();
  // Posts after the end are dropped, and a second Stop is harmless.
  thread.Post(WM_REPORT_HARDWARE);
  thread.Stop();
  EXPECT_FALSE(otherThread) << "every report runs on the report thread";
  std::lock_guard<std::mutex> lock(counter.mutex);
  // The 300 s timers cannot have fired: every run is a posted message's.
  ASSERT_EQ(static_cast<std::size_t>(kPosters * kEach), counter.order.size());
  for (unsigned m : messages) {
    SCOPED_TRACE(m);
    EXPECT_EQ(kPosters * kEach / 4, std::count(counter.order.begin(), counter.order.end(), m));
  }
  EXPECT_EQ(static_cast<std::size_t>(kPosters * kEach), log.Take().size()) << "one line per message";
}

TEST(ReportConcurrencyTest, ServiceThreadStartsOnceAndReportsThroughTheSender) {
  testing_support::TestPc pc;
  CapturedLog log;
  std::mutex sentLock;
  std::condition_variable sentChanged;
  Seq sent;
  auto send = [&](std::string text) {
    {
      std::lock_guard<std::mutex> lock(sentLock);
      sent.push_back(std::move(text));
    }
    sentChanged.notify_all();
  };
  PostReportMessage(WM_REPORT_HARDWARE);  // before the start: nobody to receive it
  std::vector<std::thread> starters;
  for (int i = 0; i < 3; ++i) {
    starters.emplace_back([&] {
      StartReportThread(send);
      PostReportMessage(WM_REPORT_HARDWARE);
      PostReportMessage(WM_REPORT_MEETING);
    });
  }
  for (auto& t : starters) t.join();
  {
    std::unique_lock<std::mutex> lock(sentLock);
    ASSERT_TRUE(sentChanged.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() >= 4; }));
  }
  // The meeting checks after the first send nothing: wait for their log lines.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        return log.Count("Update software report interval : 300") == 3 &&
               log.Count("Update process meeting interval : 30") == 3;
      },
      30000));
  StopReportThread();
  PostReportMessage(WM_REPORT_HARDWARE);  // after the end: dropped
  std::lock_guard<std::mutex> lock(sentLock);
  // One report per hardware message posted after the start; the meeting state
  // goes out at its first check only, as it does not change.
  Seq items;
  for (const auto& text : sent) {
    Json::Value report;
    std::string errors;
    ASSERT_TRUE(core::ParseWithCharReader(text.data(), text.data() + text.size(), report, errors));
    items.push_back(report["commandItem"].asString());
  }
  std::sort(items.begin(), items.end());
  EXPECT_EQ((Seq{"COLLECT_HARDWARE_INFO", "COLLECT_HARDWARE_INFO", "COLLECT_HARDWARE_INFO", "MEETING_STOPED"}), items);
  EXPECT_EQ(3, log.Count("Update software report interval : 300"));
  EXPECT_EQ(3, log.Count("Update process meeting interval : 30"));
  EXPECT_EQ(7u, log.Take().size()) << "and the one \"write uart:\" line of the meeting state";
}

}  // namespace
