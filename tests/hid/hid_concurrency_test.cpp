// The unplug path across threads: the device-notification thread marks both
// channels closed while the main thread reads them and another thread writes
// on the TV command channel; the main thread closes them on its next pass.
// Also which notifications close the channels at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hid/status_report.h"
#include "hid_test_support.h"
#include "platform/device_notify.h"
#include "support/wait_until.h"

namespace {

using hid_test::CapturedLog;
using testing_support::FakeMainboard;
using testing_support::Report;

class HidConcurrencyTest : public hid_test::HidLinkFixture {
 protected:
  // Polls until both channels report closed. A mark from the notification thread is enough for
  // that; the handles need not have been closed yet.
  static bool WaitClosed(int timeoutMs) {
    return testing_support::WaitUntil(
        [] { return !hid::TvChannel().IsOpen() && !hid::TouchChannel().IsOpen(); }, timeoutMs, 2);
  }
};

TEST_F(HidConcurrencyTest, UnplugClosesWhileTheMainThreadReadsAndAnotherThreadWrites) {
  // The subscription has to be in place before the first unplug, since the loop below ends only
  // after a removal notice has marked the channels.
  platform::device_notify::RemovalWatch watch(hid::OnDeviceRemoved);
  ASSERT_TRUE(board.WaitForSubscriber(3000));
  auto device = board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  CapturedLog log;  // the writer's log lines go here, not to a file

  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  // The writer runs through all rounds without regard to the channel's state, so some writes meet
  // an open channel, some one being closed and some a closed one. Only successful writes are
  // counted.
  std::thread writer([&] {
    while (!stop) {
      hid::SendStatusReport(hid::kStatusPresence);
      if (hid::TvChannel().Write(hid::BuildStatusReport(hid::kStatusInstalled)) > 0) ++writes;
    }
  });
  // Keeps input coming on both channels, so that the main thread's reads have reports to return
  // while the unplug arrives.
  std::thread feeder([&] {
    while (!stop) {
      board.SendInput("sim/tv", Report({0xF0, 0x55, 0x00, 0x01, 0x13}));
      board.SendInput("sim/touch", Report({0xA1, 0xAA, 0x30, 0x02, 0x09}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  int reads = 0;
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    board.Plug(device);
    ASSERT_TRUE(hid::TvChannel().Open("sim/tv").ok());
    ASSERT_TRUE(hid::TouchChannel().Open("sim/touch").ok());
    // Each round gets at least 40 ms of reading and writing before the device is pulled.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    bool unplugged = false;
    // The last condition keeps the loop going until the unplug has been issued. After that it ends
    // once both channels report closed, which depends on the notice having come through.
    while (hid::TvChannel().IsOpen() || hid::TouchChannel().IsOpen() || !unplugged) {
      // A pass of the main loop: what the unplug marked is closed first.
      hid::TvChannel().CloseIfMarked();
      hid::TouchChannel().CloseIfMarked();
      hid::HidReport tv{};
      hid::HidReport touch{};
      if (hid::TvChannel().Read(tv) == 64) ++reads;
      hid::TouchChannel().Read(touch);
      if (!unplugged && std::chrono::steady_clock::now() > until) {
        board.Unplug(device);  // the notification thread marks both channels closed
        unplugged = true;
      }
    }
    ASSERT_TRUE(WaitClosed(2000));
    EXPECT_LT(hid::TvChannel().Write(hid::BuildStatusReport(hid::kStatusInstalled)), 0) << "closed: writes fail";
    // The next pass closes what is still marked; then nothing is left to close.
    hid::TvChannel().CloseIfMarked();
    hid::TouchChannel().CloseIfMarked();
    // Close returns false when there is nothing to close, which shows that the pass above finished
    // the job.
    EXPECT_FALSE(hid::TvChannel().Close());
    EXPECT_FALSE(hid::TouchChannel().Close());
  }
  // Both threads are joined before the counts and the recorded writes are examined, so nothing is
  // still changing.
  stop = true;
  writer.join();
  feeder.join();
  // Without at least one full read and one successful write the run would have exercised no
  // overlap, and the checks below would pass on an empty list.
  EXPECT_GT(reads, 0);
  EXPECT_GT(writes.load(), 0);
  // Every report reached the board whole: no two writes overlapped.
  for (const auto& w : board.Writes()) {
    // Every report sent here starts with F1 and is 64 bytes long, so a mixed or split write would
    // show up in the length or the first byte.
    ASSERT_EQ(64u, w.bytes.size());
    ASSERT_EQ(0xF1, w.bytes[0]);
  }
}

TEST_F(HidConcurrencyTest, RepeatedRemovalsWhileChannelsAreReopenedReadAndWritten) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  CapturedLog log;
  std::atomic<bool> stop{false};
  std::thread remover([&] {
    while (!stop) {
      // The handler is called directly, without a watch, about every 300 microseconds. Marks can
      // therefore land between any two steps of the main loop, including right after an open.
      hid::OnDeviceRemoved("\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col01#1");
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread writer([&] {
    while (!stop) hid::SendStatusReport(hid::kStatusSoftRunning);
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  int opens = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Marked channels are closed before the open check, so a reopened channel starts without the
    // old mark. The read results are ignored because a removal may strike at any moment.
    hid::TvChannel().CloseIfMarked();
    hid::TouchChannel().CloseIfMarked();
    if (!hid::TvChannel().IsOpen() && hid::TvChannel().Open("sim/tv")) ++opens;
    if (!hid::TouchChannel().IsOpen()) hid::TouchChannel().Open("sim/touch");
    hid::HidReport r{};
    hid::TvChannel().Read(r);
    hid::TouchChannel().Read(r);
  }
  stop = true;
  remover.join();
  writer.join();
  // More than one open proves that the TV channel was closed by a removal and opened again at
  // least once.
  EXPECT_GT(opens, 1);
  for (const auto& w : board.Writes()) ASSERT_EQ(64u, w.bytes.size());
}

TEST(DeviceNotificationConcurrencyTest, OnlyTheMainboardsRemovalClosesTheChannels) {
  // This test does not use the fixture, so it checks for the transport and creates its own
  // simulated PC and board.
  if (!FakeMainboard::Available()) GTEST_SKIP() << "the simulated HID transport is Linux-only";
  testing_support::TestPc pc;
  FakeMainboard board;
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  platform::device_notify::RemovalWatch watch(hid::OnDeviceRemoved);
  ASSERT_TRUE(board.WaitForSubscriber(3000));
  EXPECT_TRUE(watch.Listening());
  ASSERT_TRUE(hid::TvChannel().Open("sim/tv").ok());
  ASSERT_TRUE(hid::TouchChannel().Open("sim/touch").ok());
  const std::string mainboard = "\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col01#7&1a2b&0&0000";
  struct Case {
    const char* what;
    std::uint16_t event, type;
    std::string name;
  };
  // Each row breaks one condition and keeps the others: the event has to be 8004, the type 5, and
  // the name has to hold a mainboard vendor id in upper case.
  const Case ignored[] = {
      {"arrival of the mainboard", 0x8000, 5, mainboard},
      {"removal pending", 0x8003, 5, mainboard},
      {"removal of a volume", 0x8004, 2, mainboard},
      {"removal of another device", 0x8004, 5, "\\\\?\\USB#VID_046D&PID_C52B#6&3e4f"},
      {"vendor id in lower case", 0x8004, 5, "\\\\?\\HID#vid_28e1&pid_b010#1"},
  };
  CapturedLog log;
  for (const auto& c : ignored) board.SendNotice(c.event, c.type, c.name);
  // Notices arrive on another thread, so the channels must be given time to close wrongly before
  // they are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(hid::TvChannel().IsOpen());
  EXPECT_TRUE(hid::TouchChannel().IsOpen());
  EXPECT_TRUE(log.Messages().empty());

  // The board plugged in is a 28E1, yet a 227D name closes the channels too: the decision rests on
  // the name in the notice, not on the device in use.
  board.SendNotice(0x8004, 5, "\\\\?\\USB#VID_227D&PID_0101#5&2c3d");
  // The line is written just after the closes: wait for it.
  testing_support::WaitUntil([&] { return !log.Messages().empty(); }, 2000);
  // No pass of a main loop runs in this test, so the notice alone is enough to make both channels
  // report closed.
  EXPECT_FALSE(hid::TvChannel().IsOpen());
  EXPECT_FALSE(hid::TouchChannel().IsOpen());
  // One removal gives one line, though it closes two channels.
  EXPECT_EQ(std::vector<std::string>{"触摸设备已拔出，关闭设备连接！"}, log.Messages());
}

}  // namespace
