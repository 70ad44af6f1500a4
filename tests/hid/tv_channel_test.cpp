// The TV command channel against a test mainboard on the simulated HID
// transport: opening, the scheme, full and short reads, read errors and the
// reopen, the retry interval while the device is absent, the unplug handler.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hid/channels.h"
#include "hid/touch_frame.h"
#include "hid_test_support.h"

namespace {

using hid_test::Bytes;
using hid_test::CapturedLog;
using testing_support::FakeMainboard;

// Exercises the TV command channel through ReadTvReport, which opens the channel when needed and
// then reads at most one report per call. The caller sees three outcomes: a report, no report, or
// an unavailable channel. The tests follow a channel from an absent device through opening,
// reading, read errors and reopening to the unplug handler, counting the board's enumerations and
// connections to see what the service really did. Most let the read open the channel, with its
// 2,000 ms pause; the unplug test opens both channels directly.
class TvChannelTest : public hid_test::HidLinkFixture {};

// The newline at the end belongs to the logged text and must be there for the comparison to match.
const char* kDeviceLine = "OpenDevice hid path:sim/tv，product_string:Panel,release_number:0x0100,serial_number:SN0001\n";

TEST_F(TvChannelTest, AbsentDeviceGives3AndIsLookedForAtMostEvery500Ms) {
  CapturedLog log;
  hid::HidReport buffer{};
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  // The window of 300 ms is shorter than the retry interval of 500 ms, so only the first call may
  // look for the device.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    EXPECT_EQ(hid::kChannelUnavailable, hid::ReadTvReport(buffer));
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(calls, 10);
  EXPECT_EQ(1, board.Enumerations()) << "one look for the device per 500 ms, not one per call";
  // With the first 300 ms this passes 500 ms since the first look, so the next call is due to look
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(hid::kChannelUnavailable, hid::ReadTvReport(buffer));
  EXPECT_EQ(2, board.Enumerations());
  EXPECT_TRUE(log.Messages().empty()) << "an absent device is not logged";
}

TEST_F(TvChannelTest, OpensWithItsDeviceLineAndSchemeThenReadsFullAndShortReports) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  CapturedLog log;
  hid::HidReport buffer{};
  auto start = std::chrono::steady_clock::now();
  // The call that opens the channel reads no report; a caller can't tell this result from an open
  // channel with nothing waiting.
  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(buffer)) << "just opened";
  // The limit is 10 ms below the pause, to allow for clock rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990)) << "the 2,000 ms pause";
  EXPECT_TRUE(hid::TvChannel().IsOpen());
  EXPECT_EQ(1, hid::MScheme());
  EXPECT_EQ((std::vector<std::string>{kDeviceLine, "[采用pid区分方案]: M方案"}), log.Messages());

  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(buffer)) << "nothing waiting";

  Bytes full = testing_support::Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x02});
  // A mark in the last byte shows that all 64 bytes were read.
  full[63] = 0x5A;
  Send("sim/tv", full);
  EXPECT_EQ(hid::kReportRead, hid::ReadTvReport(buffer));
  EXPECT_EQ(full, hid_test::ToBytes(buffer));

  // Filled with a value the short report does not contain, so the bytes the read left alone can be
  // told apart.
  buffer.fill(0xEE);
  Send("sim/tv", Bytes{0xF0, 0x6B, 0x00, 0x03, 0x04, 0x41, 0x42});
  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(buffer)) << "a short read is no report";
  EXPECT_EQ((Bytes{0xF0, 0x6B, 0x00, 0x03, 0x04, 0x41, 0x42, 0xEE}), hid_test::Head(hid_test::ToBytes(buffer), 8))
      << "its bytes are left in the buffer, the rest untouched";

  // Two reports waiting: one per call.
  Send("sim/tv", testing_support::Report({0xF0, 0x01}));
  Send("sim/tv", testing_support::Report({0xF0, 0x02}));
  EXPECT_EQ(hid::kReportRead, hid::ReadTvReport(buffer));
  EXPECT_EQ(0x01, buffer[1]);
  EXPECT_EQ(hid::kReportRead, hid::ReadTvReport(buffer));
  EXPECT_EQ(0x02, buffer[1]);
  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(buffer));
}

TEST_F(TvChannelTest, OtherSchemeAndTheFirstMatchingDeviceOnly) {
  FakeMainboard::Device first = FakeMainboard::Mainboard(0x227D, 0x1105, false);
  // The first device is of the other vendor and gives scheme 0, while the second would give 1. So
  // the scheme shows which device was taken, as the connection counts do.
  first.collections[0] = {0xFF00, 0x00F0, "sim/tv", "\\\\?\\HID#VID_227D&PID_1105#1"};
  FakeMainboard::Device second = FakeMainboard::Mainboard(0x28E1, 0xB010, false);
  second.collections[0].path = "sim/tv-second";
  board.AddDevice(first);
  board.AddDevice(second);
  CapturedLog log;
  hid::HidReport buffer{};
  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(buffer));
  EXPECT_EQ(0, hid::MScheme());
  EXPECT_EQ(1, board.OpenConnections("sim/tv"));
  EXPECT_EQ(0, board.OpenConnections("sim/tv-second"));
  // Fatal, because the next line reads the second message.
  ASSERT_EQ(2u, log.Messages().size());
  EXPECT_EQ("[采用pid区分方案]: 其它方案", log.Messages()[1]);
}

TEST_F(TvChannelTest, AReadErrorClosesAndReopensWithinTheSameCall) {
  auto device = board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  hid::HidReport buffer{};
  // Opens the channel, so that the next call meets a connection that has broken.
  ASSERT_EQ(hid::kNoReport, hid::ReadTvReport(buffer));
  // The device drops the connection and is back at once; no notification.
  board.Unplug(device);
  board.Plug(device);
  // Plugging back does not revive the old connection. It must be gone before the read, or the read
  // would just find nothing waiting and never reach the reopen.
  ASSERT_TRUE(board.WaitForOpen("sim/tv", 0, 2000));
  EXPECT_EQ(hid::kNoReport, hid::ReadTvReport(buffer)) << "reopened: the caller sees 2";
  EXPECT_EQ(1, board.OpenConnections("sim/tv"));
  Send("sim/tv", testing_support::Report({0xF0, 0x55}));
  EXPECT_EQ(hid::kReportRead, hid::ReadTvReport(buffer));

  // Gone for good: 3, and the next look is 500 ms away.
  board.Unplug(device);
  ASSERT_TRUE(board.WaitForOpen("sim/tv", 0, 2000));
  // The opens above have already counted, so the looks are measured from here.
  int before = board.Enumerations();
  EXPECT_EQ(hid::kChannelUnavailable, hid::ReadTvReport(buffer));
  // The call that meets the read error looks for the device once at once; the next call falls
  // within the retry interval and does not look.
  EXPECT_EQ(before + 1, board.Enumerations());
  EXPECT_EQ(hid::kChannelUnavailable, hid::ReadTvReport(buffer));
  EXPECT_EQ(before + 1, board.Enumerations());
}

TEST_F(TvChannelTest, ARefusedOpenLogsTheDeviceAndSchemeAndGives3) {
  auto device = board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0x1106, false));
  // The device is still found, so its line and scheme are logged, but opening it fails.
  board.RefuseOpens(device, true);
  CapturedLog log;
  hid::HidReport buffer{};
  EXPECT_EQ(hid::kChannelUnavailable, hid::ReadTvReport(buffer));
  EXPECT_FALSE(hid::TvChannel().IsOpen());
  EXPECT_EQ(1, hid::MScheme()) << "the scheme is set whether or not the open succeeded";
  EXPECT_EQ((std::vector<std::string>{
                "OpenDevice hid path:sim/tv，product_string:Panel,release_number:0x0100,serial_number:SN0001\n",
                "[采用pid区分方案]: M方案"}),
            log.Messages());
}

TEST_F(TvChannelTest, UnplugHandlerClosesBothChannelsOnlyForTheMainboard) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  OpenTvDirect();
  OpenTouchDirect();
  CapturedLog log;
  // A device with another vendor and product id must leave both channels as they are.
  hid::OnDeviceRemoved("\\\\?\\USB#VID_046D&PID_C52B#6&3e4f");
  EXPECT_TRUE(hid::TvChannel().IsOpen());
  EXPECT_TRUE(hid::TouchChannel().IsOpen());
  EXPECT_TRUE(log.Messages().empty());
  hid::OnDeviceRemoved("\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col01#7&1a2b&0&0000");
  EXPECT_FALSE(hid::TvChannel().IsOpen());
  EXPECT_FALSE(hid::TouchChannel().IsOpen());
  // Writers are turned away with a negative result although the handle itself is still open, as
  // the connection counts below show.
  EXPECT_LT(hid::TvChannel().Write(hid::MakeReport({0xF1})), 0) << "closed to writers at once";
  // Every interface sends its own notice: marking again does nothing more.
  hid::OnDeviceRemoved("\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col02#7&1a2b&0&0001");
  // One line for each of the two channels, both from the first notice of the mainboard; the second
  // notice adds none.
  EXPECT_EQ(2, log.Count("触摸设备已拔出，关闭设备连接！"));
  // The handler only marks them; the handles are closed by the thread that
  // reads them, this one, on its next pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, board.OpenConnections("sim/tv"));
  EXPECT_EQ(1, board.OpenConnections("sim/touch"));
  // Closes the handle and returns true when the channel was marked; the repeated call below finds
  // no mark and returns false.
  EXPECT_TRUE(hid::TvChannel().CloseIfMarked());
  EXPECT_TRUE(hid::TouchChannel().CloseIfMarked());
  EXPECT_FALSE(hid::TvChannel().CloseIfMarked()) << "closed once";
  EXPECT_TRUE(board.WaitForOpen("sim/tv", 0, 2000));
  EXPECT_TRUE(board.WaitForOpen("sim/touch", 0, 2000));
  EXPECT_TRUE(board.Writes().empty());
}

TEST_F(TvChannelTest, TheSameCollectionOpensTwiceAsSeparateHandles) {
  FakeMainboard::Device d = FakeMainboard::Mainboard(0x28E1, 0xB010, false);
  // A single collection that both channels accept, so each opens the same path.
  d.collections[0] = {0xFF00, 0x00F0, "sim/f0", "\\\\?\\HID#VID_28E1&PID_B010#1"};
  board.AddDevice(d);
  hid::HidReport buffer{};
  ASSERT_EQ(hid::kNoReport, hid::ReadTvReport(buffer));
  // The TV channel already holds the collection open; the poll must still get a handle of its own.
  EXPECT_TRUE(hid::PollTouchChannel(0));
  EXPECT_EQ(2, board.OpenConnections("sim/f0"));
  // A report of the collection reaches both handles.
  Send("sim/f0", testing_support::Report({0xF0, 0x55, 0x00, 0x01, 0x13}));
  // Reading here takes the report from this handle only; the other keeps its own copy waiting.
  EXPECT_EQ(hid::kReportRead, hid::ReadTvReport(buffer));
  hid::HidReport touch{};
  // Read straight from the channel, since a poll would act on the report instead of handing it
  // over for the comparison.
  EXPECT_EQ(64, hid::TouchChannel().Read(touch));
  EXPECT_EQ(buffer, touch);
  // Closing one leaves the other open.
  hid::CloseTouchChannel();
  EXPECT_TRUE(hid::TvChannel().IsOpen());
  // One connection is left, the one of the TV channel.
  EXPECT_TRUE(board.WaitForOpen("sim/f0", 1, 2000));
}

}  // namespace
