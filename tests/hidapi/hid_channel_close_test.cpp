// Who closes the HID channels on unplug, over a hidapi that behaves as the Windows one: the
// main thread's non-blocking reads stay in flight between calls, and hid_close cancels only the
// calling thread's I/O before it frees what those reads complete into. The device-notification
// thread may therefore only mark the channels closed; the main thread closes them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hid/status_report.h"
#include "hid/touch_frame.h"
#include "hidapi/fake_bus_fixture.h"
#include "support/captured_log.h"

namespace {

using fake_hidapi::EventKind;
using hidapi_test::kTouchPath;
using hidapi_test::kTvPath;
using testing_support::CapturedLog;

const char* kRemovedInterface = "\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col01#7&1a2b&0&0000";

class HidChannelCloseConcurrencyTest : public hidapi_test::FakeBusTest {
 protected:
  void PlugMainboard() {
    fake_hidapi::AddCollection(hidapi_test::TvCollection(0x28E1, 0xB010));
    fake_hidapi::AddCollection(hidapi_test::TouchCollection(0x28E1, 0xB010));
  }
};

TEST_F(HidChannelCloseConcurrencyTest, TheUnplugNoticeOnlyMarksAndTheMainThreadClosesWhereItsReadsAreInFlight) {
  PlugMainboard();
  const auto mainThread = std::this_thread::get_id();
  ASSERT_TRUE(hid::TvChannel().Open(kTvPath).ok());
  ASSERT_TRUE(hid::TouchChannel().Open(kTouchPath).ok());
  hid::HidReport buffer{};
  // A pass of the main loop with nothing waiting: both reads stay in flight.
  ASSERT_EQ(hid::kNoReport, hid::ReadTvReport(buffer));
  ASSERT_TRUE(hid::PollTouchChannel(0));
  ASSERT_EQ(1, fake_hidapi::ReadsInFlight(kTvPath));
  ASSERT_EQ(1, fake_hidapi::ReadsInFlight(kTouchPath));

  // The mainboard leaves; its removal notice reaches the window thread before
  // the driver has failed the reads.
  fake_hidapi::Unplug(kTvPath);
  fake_hidapi::Unplug(kTouchPath);
  CapturedLog log;
  std::thread window([] { hid::OnDeviceRemoved(kRemovedInterface); });
  window.join();
  EXPECT_EQ(std::vector<std::string>{"触摸设备已拔出，关闭设备连接！"}, log.Take());
  EXPECT_FALSE(hid::TvChannel().IsOpen());
  EXPECT_FALSE(hid::TouchChannel().IsOpen());
  EXPECT_TRUE(fake_hidapi::EventsOf(EventKind::Close, kTvPath).empty()) << "closed by the window thread";
  EXPECT_TRUE(fake_hidapi::EventsOf(EventKind::Close, kTouchPath).empty()) << "closed by the window thread";
  EXPECT_EQ(1, fake_hidapi::ReadsInFlight(kTvPath));
  EXPECT_EQ(1, fake_hidapi::ReadsInFlight(kTouchPath));

  // Meanwhile another thread writes: it finds the channel closed.
  int written = 0;
  std::thread writer([&written] {
    hid::SendStatusReport(hid::kStatusInstalled);
    written = hid::TvChannel().Write(hid::BuildStatusReport(hid::kStatusPresence));
  });
  writer.join();
  EXPECT_LT(written, 0);
  EXPECT_TRUE(fake_hidapi::EventsOf(EventKind::Write, kTvPath).empty());
  EXPECT_EQ(std::vector<std::string>{}, log.Take()) << "a closed channel sends and logs nothing";

  // The main thread's next pass closes both: its own reads are cancelled first.
  EXPECT_EQ(hid::kChannelUnavailable, hid::ReadTvReport(buffer));
  EXPECT_FALSE(hid::PollTouchChannel(0));
  for (const char* path : {kTvPath, kTouchPath}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(0, fake_hidapi::OpenHandles(path));
    std::vector<EventKind> kinds;
    for (const auto& e : fake_hidapi::Events()) {
      if (e.path != path) continue;
      kinds.push_back(e.kind);
      EXPECT_EQ(mainThread, e.thread) << "every use of the handle on the main thread";
    }
    EXPECT_EQ((std::vector<EventKind>{EventKind::Open, EventKind::ReadIssued, EventKind::ReadCancelled, EventKind::Close}),
              kinds);
  }
  EXPECT_EQ(std::vector<std::string>{}, fake_hidapi::Violations());
}

TEST_F(HidChannelCloseConcurrencyTest, StatusReportsNeverLogAWriteThatTheUnplugCutOff) {
  PlugMainboard();
  constexpr int kRemovals = 2000;
  CapturedLog log;
  std::atomic<bool> stop{false};
  std::atomic<int> removals{0};
  std::thread sender([&] {
    while (!stop) hid::SendStatusReport(hid::kStatusInstalled);
  });
  // The window thread: an unplug notice now and then while the channel is open.
  std::thread window([&] {
    unsigned spin = 1;
    while (removals < kRemovals && !stop) {
      if (!hid::TvChannel().IsOpen()) {
        std::this_thread::yield();
        continue;
      }
      spin = spin * 1103515245u + 12345u;
      for (volatile unsigned i = 0; i < (spin >> 20) % 2000; i = i + 1) {
      }
      hid::OnDeviceRemoved(kRemovedInterface);
      ++removals;
    }
  });
  // The main thread closes what the notice left and opens the channel again.
  while (removals < kRemovals) {
    if (hid::TvChannel().IsOpen()) {
      std::this_thread::yield();
      continue;
    }
    hid::CloseTvChannel();
    if (!hid::TvChannel().Open(kTvPath).ok()) {
      ADD_FAILURE() << "reopen failed";
      break;
    }
  }
  stop = true;
  sender.join();
  window.join();
  int sent = 0;
  std::vector<std::string> failed;
  for (const auto& m : log.Messages()) {
    if (m.rfind("[varnel向Android发送消息]: ", 0) != 0) continue;
    ++sent;
    if (m != "[varnel向Android发送消息]: ZodezuzBoard_INSTALL(hid_write返回值为64)") failed.push_back(m);
  }
  EXPECT_GT(sent, 0);
  EXPECT_EQ(0u, failed.size()) << "of " << sent << " sends, for example " << (failed.empty() ? "" : failed.front());
  EXPECT_EQ(static_cast<std::size_t>(sent), fake_hidapi::EventsOf(EventKind::Write, kTvPath).size())
      << "one log line per report written, and none for a report not written";
}

}  // namespace
