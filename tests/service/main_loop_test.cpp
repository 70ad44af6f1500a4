// The main loop's decisions as pure functions: status codes over sequences of
// passes in both schemes, the running check and the scan interval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/main_loop.h"

namespace {

using service::StatusInputs;
using Codes = std::vector<std::uint8_t>;

// One call of DecideStatusCodes: the inputs of a pass and the exact codes it must return, in
// order. Rows of a sequence depend on the rows before them, because the memory carries over, so a
// row can't be moved or dropped alone.
struct Pass {
  // 3 is an absent or lost channel. 1 and 2 both count as usable, 1 with a report at hand, so
  // going from 2 to 1 sends nothing by itself.
  int readResult;
  int installed;
  // The id of whichever program counts as running, while soft is the id of SoftShortcuts alone.
  // Running 9 with soft 0 is SmartShortcuts on its own, which the other scheme still reports as
  // 0xC3, not running.
  std::uint32_t running;
  std::uint32_t soft;
  Codes expected;
};

struct Sequence {
  const char* what;
  bool mScheme;
  std::vector<Pass> passes;
};

// Turns codes into text so that a failed comparison shows them readably: {0xCC, 0xC0} gives "CC C0
// " and no codes give an empty string.
std::string Hex(const Codes& codes) {
  std::string s;
  char b[8];
  for (auto c : codes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  return s;
}

// In the M scheme one code combines both facts: 0xC0 plus 1 when installed plus 2 when running, so
// installed and running is 0xC3. It is sent on a change, with 0xCC before it when the channel
// becomes usable. The other scheme sends two separate codes, running first (0xC2 or 0xC3), then
// installed (0xC0 or 0xC1), so the same byte means different things in the two schemes.
TEST(StatusDecisionTest, SequencesOfPasses) {
  const Sequence sequences[] = {
      {"M: channel absent, then usable with nothing installed or running",
       true,
       {{3, 0, 0, 0, {}}, {3, 0, 0, 0, {}}, {2, 0, 0, 0, {0xCC, 0xC0}}, {2, 0, 0, 0, {}}, {1, 0, 0, 0, {}}}},
      {"other: channel absent, then usable with nothing installed or running",
       false,
       {{3, 0, 0, 0, {}}, {2, 0, 0, 0, {0xC3, 0xC1}}, {2, 0, 0, 0, {}}}},
      {"M: combined state follows installed and running",
       true,
       {{2, 1, 0, 0, {0xCC, 0xC1}},
        {2, 1, 0, 0, {}},
        {2, 1, 77, 77, {0xC3}},
        {2, 0, 77, 77, {0xC2}},
        {2, 0, 0, 0, {0xC0}},
        {1, 0, 0, 0, {}}}},
      {"other: SoftShortcuts started, stopped, restarted with a new pid",
       false,
       {{2, 0, 0, 0, {0xC3, 0xC1}},
        {2, 0, 100, 100, {0xC2}},
        {2, 0, 100, 100, {}},
        {2, 0, 200, 200, {0xC2}},
        {2, 0, 0, 0, {0xC3}},
        {2, 0, 0, 0, {}}}},
      {"M: a restart with a new pid changes no combined state",
       true,
       {{2, 0, 100, 100, {0xCC, 0xC2}}, {2, 0, 200, 200, {}}, {2, 0, 300, 300, {}}}},
      {"other: installed and running change in one pass: running first",
       false,
       {{2, 0, 0, 0, {0xC3, 0xC1}}, {2, 1, 5, 5, {0xC2, 0xC0}}, {2, 0, 5, 5, {0xC1}}}},
      {"other: SmartShortcuts running is not SoftShortcuts",
       false,
       {{2, 1, 9, 0, {0xC3, 0xC0}}, {2, 1, 9, 0, {}}}},
      {"M: unplug and re-plug sends the whole status again, even unchanged",
       true,
       {{2, 1, 0, 0, {0xCC, 0xC1}}, {3, 1, 0, 0, {}}, {3, 1, 0, 0, {}}, {2, 1, 0, 0, {0xCC, 0xC1}}, {2, 1, 0, 0, {}}}},
      {"other: unplug and re-plug sends both facts again",
       false,
       {{2, 1, 4, 4, {0xC2, 0xC0}}, {3, 1, 4, 4, {}}, {2, 1, 4, 4, {0xC2, 0xC0}}, {1, 1, 4, 4, {}}}},
      {"other: changes while the channel is lost are not sent then, the re-plug sends the state",
       false,
       {{2, 0, 0, 0, {0xC3, 0xC1}}, {3, 1, 8, 8, {}}, {3, 0, 0, 0, {}}, {2, 1, 0, 0, {0xC3, 0xC0}}}},
      {"M: a change while lost is sent once the channel is back",
       true,
       {{2, 0, 0, 0, {0xCC, 0xC0}}, {3, 1, 3, 3, {}}, {2, 1, 3, 3, {0xCC, 0xC3}}, {2, 1, 3, 3, {}}}},
      {"M: first pass already has a report (result 1)",
       true,
       {{1, 0, 0, 0, {0xCC, 0xC0}}, {1, 0, 0, 0, {}}}},
  };
  for (const auto& seq : sequences) {
    SCOPED_TRACE(seq.what);
    // Fresh for each sequence but kept across its passes; without that, no pass could tell a
    // change from a repeat.
    service::StatusMemory memory;
    for (std::size_t i = 0; i < seq.passes.size(); ++i) {
      const Pass& p = seq.passes[i];
      SCOPED_TRACE("pass " + std::to_string(i));
      StatusInputs in;
      in.readResult = p.readResult;
      in.mScheme = seq.mScheme;
      in.whiteboardInstalled = p.installed;
      in.runningId = p.running;
      in.softId = p.soft;
      EXPECT_EQ(Hex(p.expected), Hex(service::DecideStatusCodes(in, memory)));
    }
  }
}

// A pass on a lost channel still records the installed state and the soft id, but leaves the last
// combined code alone, since that tracks what was sent.
TEST(StatusDecisionTest, TheMemoryFollowsEveryPass) {
  service::StatusMemory memory;
  StatusInputs in;
  in.readResult = 3;
  in.whiteboardInstalled = 1;
  in.softId = 42;
  service::DecideStatusCodes(in, memory);
  EXPECT_EQ(0, memory.previousAvailable);
  EXPECT_EQ(1, memory.previousWhiteboardInstalled);
  EXPECT_EQ(42u, memory.previousSoftId);
  EXPECT_EQ(-1, memory.lastCombinedCode) << "nothing was sent";
  in.readResult = 2;
  in.mScheme = true;
  service::DecideStatusCodes(in, memory);
  EXPECT_EQ(1, memory.previousAvailable);
  // Installed without running is 1, the part added to 0xC0 to give the code 0xC1.
  EXPECT_EQ(1, memory.lastCombinedCode);
}

// A nonzero SmartShortcuts id wins and the earlier soft id is handed back unchanged: 20, 11 and 7
// give running 20 and soft 7, not 11. Otherwise both results are the SoftShortcuts id, zero
// included.
TEST(RunningCheckTest, SmartShortcutsFirstAndTheSoftIdKeptMeanwhile) {
  struct Case {
    const char* what;
    std::uint32_t smart, soft, softBefore;
    std::uint32_t running, softAfter;
  };
  const Case cases[] = {
      {"nothing runs", 0, 0, 7, 0, 0},
      {"only SoftShortcuts", 0, 11, 0, 11, 11},
      {"SmartShortcuts runs: its id, soft id kept", 20, 11, 7, 20, 7},
      {"SmartShortcuts runs, soft id zero kept", 20, 11, 0, 20, 0},
      {"SoftShortcuts restarted", 0, 12, 11, 12, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service::RunningState r = service::DecideRunning(c.smart, c.soft, c.softBefore);
    EXPECT_EQ(c.running, r.runningId);
    EXPECT_EQ(c.softAfter, r.softId);
  }
}

// The process scan and the presence code share their pacing.
TEST(RunningCheckTest, ScanAndPresenceAtMostEvery500Ms) {
  struct Case {
    // False means there was no earlier scan or presence code, so the next is due at once, whatever
    // the tick values are.
    bool scanned;
    std::uint32_t last, now;
    bool due;
  };
  const Case cases[] = {
      {false, 0, 0, true},          {true, 1000, 1000, false},   {true, 1000, 1499, false},
      {true, 1000, 1500, true},     {true, 1000, 90000, true},
      // 499 and 500 ms across the wrap of the tick count
      {true, 0xFFFFFF00u, 0xF3u, false},
      {true, 0xFFFFFF00u, 0xF4u, true},
  };
  // The elapsed time must be an unsigned 32-bit difference: 0xF4 minus 0xFFFFFF00 wraps to 0x1F4,
  // which is 500. Comparing now with last + 500 as plain numbers could go wrong near the wrap.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " -> " + std::to_string(c.now));
    EXPECT_EQ(c.due, service::ProcessScanDue(c.scanned, c.last, c.now));
    EXPECT_EQ(c.due, service::PresenceDue(c.scanned, c.last, c.now));
  }
}

// The wait of a pass ends when the first timer of the loop is due.
TEST(PassWaitTest, UpToTheFirstTimerDueAndNeverPastTheTouchPoll) {
  struct Case {
    const char* what;
    service::WaitInputs in;
    std::uint32_t waitMs;
  };
  service::WaitInputs quiet;  // first report seen, scanned 200 ms ago
  quiet.now = 10200;
  quiet.scanned = true;
  quiet.lastScanTick = 10000;
  auto with = [quiet](auto change) {
    service::WaitInputs in = quiet;
    change(in);
    return in;
  };
  const Case cases[] = {
      {"nothing due soon: the touch-frame poll", quiet, service::kTouchPollMs},
      {"scan due in 20 ms", with([](auto& in) { in.now = 10480; }), 20},
      {"scan due now", with([](auto& in) { in.now = 10500; }), 0},
      {"scan overdue", with([](auto& in) { in.now = 12000; }), 0},
      {"never scanned", with([](auto& in) { in.scanned = false; }), 0},
      {"a scan's result awaited", with([](auto& in) { in.scanPending = true; in.now = 10990; }),
       service::kScanResultPollMs},
      {"presence due in 10 ms", with([](auto& in) { in.presenceActive = true; in.presenceSent = true;
                                                    in.lastPresenceTick = 9710; }), 10},
      {"presence never sent", with([](auto& in) { in.presenceActive = true; }), 0},
      {"presence over once the first report came", with([](auto& in) { in.lastPresenceTick = 9710; }),
       service::kTouchPollMs},
      {"across the wrap of the tick count", with([](auto& in) { in.lastScanTick = 0xFFFFFF00u; in.now = 0xE4u; }), 16},
      {"a touch-frame report 999 ms ago: the exchange's poll",
       with([](auto& in) { in.touchReportSeen = true; in.lastTouchReportTick = 9201; }), service::kTouchBusyPollMs},
      {"a touch-frame report 1000 ms ago: the quiet poll",
       with([](auto& in) { in.touchReportSeen = true; in.lastTouchReportTick = 9200; }), service::kTouchPollMs},
      {"a touch-frame report across the wrap",
       with([](auto& in) { in.touchReportSeen = true; in.lastTouchReportTick = 0xFFFFFF00u; in.now = 0x10u;
                           in.lastScanTick = 0; }), service::kTouchBusyPollMs},
      {"a sooner scan within an exchange", with([](auto& in) { in.touchReportSeen = true; in.lastTouchReportTick = 10100;
                                                               in.now = 10495; }), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.waitMs, service::PassWaitMs(c.in));
  }
}

}  // namespace
