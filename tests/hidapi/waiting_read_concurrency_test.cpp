// The main loop's waiting read of the TV command channel, over a hidapi that behaves as the
// Windows one: hid_read_timeout waits on the overlapped read's event, and when the time runs out
// the read stays in flight, owned by the main thread. The wait takes a report the moment it comes,
// lets a writer of another thread in between its slices (hidapi allows one call at a time on a
// handle), and ends when the unplug notice marks the channel, which the main thread then closes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hid/status_report.h"
#include "hidapi/fake_bus_fixture.h"
#include "support/captured_log.h"

namespace {

using fake_hidapi::EventKind;
using hidapi_test::kTvPath;
using Bytes = std::vector<std::uint8_t>;

// Long enough that a read ending early shows it was the report, the writer or
// the notice that ended it, not the time.
constexpr std::uint32_t kLongWaitMs = 20000;

Bytes Command(std::uint8_t seq) {
  hid::HidReport r = hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09, seq});
  return Bytes(r.begin(), r.end());
}

// Waits (untimed) until the main thread's read is in flight on the TV channel.
void UntilReadInFlight() {
  while (fake_hidapi::ReadsInFlight(kTvPath) == 0) std::this_thread::yield();
}

class WaitingReadConcurrencyTest : public hidapi_test::FakeBusTest {
 protected:
  void SetUp() override {
    FakeBusTest::SetUp();
    fake_hidapi::AddCollection(hidapi_test::TvCollection(0x28E1, 0xB010));
    ASSERT_TRUE(hid::TvChannel().Open(kTvPath).ok());
  }
  testing_support::CapturedLog log;
};

TEST_F(WaitingReadConcurrencyTest, AReportThatComesDuringTheWaitIsTakenByIt) {
  std::thread board([] {
    UntilReadInFlight();
    fake_hidapi::Input(kTvPath, Command(7));
  });
  hid::HidReport buffer{};
  const int result = hid::ReadTvReport(buffer, kLongWaitMs);
  board.join();
  ASSERT_EQ(hid::kReportRead, result);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Command(7));
  EXPECT_EQ(0, fake_hidapi::ReadsInFlight(kTvPath));
}

TEST_F(WaitingReadConcurrencyTest, AWaitThatRunsOutLeavesItsReadInFlightForTheNextReadToCollect) {
  hid::HidReport buffer{};
  ASSERT_EQ(hid::kNoReport, hid::ReadTvReport(buffer, 3 * hid::kReadSliceMs));
  EXPECT_EQ(1, fake_hidapi::ReadsInFlight(kTvPath));
  ASSERT_EQ(1u, fake_hidapi::EventsOf(EventKind::ReadIssued, kTvPath).size()) << "one read across the slices";
  fake_hidapi::Input(kTvPath, Command(8));
  ASSERT_EQ(hid::kReportRead, hid::ReadTvReport(buffer));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Command(8));
  // Closed on the thread that read: its own read is cancelled, none is left.
  ASSERT_EQ(hid::kNoReport, hid::ReadTvReport(buffer, hid::kReadSliceMs));
  hid::CloseTvChannel();
  EXPECT_EQ(1u, fake_hidapi::EventsOf(EventKind::ReadCancelled, kTvPath).size());
}

TEST_F(WaitingReadConcurrencyTest, AWriterOfAnotherThreadGetsTheChannelWhileTheReadWaits) {
  // The fake records a violation if the write ran inside the read's call.
  std::atomic<bool> wrote{false};
  std::thread socketThread([&wrote] {
    UntilReadInFlight();
    for (int i = 0; i < 3; ++i) hid::SendStatusReport(hid::kStatusPresence);
    wrote = true;
    fake_hidapi::Input(kTvPath, Command(9));
  });
  hid::HidReport buffer{};
  const int result = hid::ReadTvReport(buffer, kLongWaitMs);
  socketThread.join();
  ASSERT_EQ(hid::kReportRead, result);
  EXPECT_TRUE(wrote.load());
  auto writes = fake_hidapi::EventsOf(EventKind::Write, kTvPath);
  auto completed = fake_hidapi::EventsOf(EventKind::ReadCompleted, kTvPath);
  ASSERT_EQ(3u, writes.size());
  ASSERT_EQ(1u, completed.size());
  EXPECT_LT(writes.back().at, completed.front().at) << "the writes waited for the report";
  EXPECT_EQ(1u, fake_hidapi::EventsOf(EventKind::ReadIssued, kTvPath).size()) << "the read stayed in flight for them";
}

// The notice alone (the collection still listed, its read still waiting):
// the wait sees the mark at its next slice, the main thread closes the handle
// where its read is in flight and opens the channel again.
TEST_F(WaitingReadConcurrencyTest, TheUnplugNoticeEndsTheWaitAndTheMainThreadCloses) {
  const char* removed = "\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col01#7&1a2b&0&0000";
  std::thread window([removed] {
    UntilReadInFlight();
    hid::OnDeviceRemoved(removed);
  });
  hid::HidReport buffer{};
  const int result = hid::ReadTvReport(buffer, kLongWaitMs);
  window.join();
  EXPECT_EQ(hid::kNoReport, result) << "closed and opened again within the read";
  auto cancelled = fake_hidapi::EventsOf(EventKind::ReadCancelled, kTvPath);
  auto closes = fake_hidapi::EventsOf(EventKind::Close, kTvPath);
  ASSERT_EQ(1u, cancelled.size());
  ASSERT_EQ(1u, closes.size());
  EXPECT_EQ(1, closes[0].handle);
  EXPECT_EQ(std::this_thread::get_id(), closes[0].thread);
  EXPECT_TRUE(hid::TvChannel().IsOpen());
}

// Short slices while another thread wanted the channel within the last second.
TEST(ReadSliceTest, ShortWhileOthersUseTheChannelLongWhenQuiet) {
  struct Case {
    bool contended;
    std::uint32_t last, now, slice;
  };
  const Case cases[] = {
      {false, 0, 5000, hid::kQuietReadSliceMs},
      {true, 5000, 5000, hid::kReadSliceMs},
      {true, 5000, 5999, hid::kReadSliceMs},
      {true, 5000, 6000, hid::kQuietReadSliceMs},
      {true, 0xFFFFFF00u, 0x100u, hid::kReadSliceMs},  // 512 ms across the wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " -> " + std::to_string(c.now));
    EXPECT_EQ(c.slice, hid::ReadSliceMs(c.contended, c.last, c.now));
  }
}

}  // namespace
