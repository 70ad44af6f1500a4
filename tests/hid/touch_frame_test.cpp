// The touch-frame channel: request recognition, the opening exchange by
// vendor, the answers with their exact bytes and checksums, the published
// touch state and the log of open attempts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "hid/touch_frame.h"
#include "hid_test_support.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "support/jpeg_size.h"
#include "support/wait_until.h"
#include "support/x_screen.h"

namespace {

using hid::TouchRequest;
using hid_test::Bytes;
using hid_test::CapturedLog;
using testing_support::FakeMainboard;
using testing_support::Report;

// Drives the touch-frame channel from the request bytes to the answers. The first tests check the
// pure parts: recognising a request, building a screenshot reply and deciding whether an open
// result is reported. The fixture tests then put a report on the simulated transport, run one
// poll, and compare the log, the writes on the touch and TV channels and the published registry
// value. Polling also opens the channel when it is closed, so tests that want only the answers
// open it directly first. Board writes arrive asynchronously and are waited for before they are
// compared.
std::vector<Bytes> BytesOf(const std::vector<FakeMainboard::Written>& writes) {
  std::vector<Bytes> out;
  for (const auto& w : writes) out.push_back(w.bytes);
  return out;
}

// Builds an expected report with the same SetChecksum the service code offers, so a comparison
// with it cannot prove the checksum rule by itself; the opening test below also checks two
// checksum bytes against fixed numbers.
Bytes Checksummed(std::initializer_list<std::uint8_t> head) {
  hid::HidReport r = hid::MakeReport(head);
  hid::SetChecksum(r);
  return hid_test::ToBytes(r);
}

TEST(TouchRequestTest, RecognisedByTheirLeadingBytes) {
  struct Case {
    Bytes head;
    TouchRequest expected;
  };
  // Several rows are one byte away from a valid request: 0x02 0x04 is None beside 0x02 0x03, and
  // 0x03 0x0B beside 0x03 0x0A. The byte after the volume command is its level, and the eleventh
  // byte of a version answer is its letter; neither takes part in the choice shown here.
  const Case cases[] = {
      {{0xA1, 0xAA, 0x30, 0x02, 0x01}, TouchRequest::WhiteboardQuery},
      {{0xA1, 0xAA, 0x30, 0x02, 0x02}, TouchRequest::Screenshot},
      {{0xA1, 0xAA, 0x30, 0x02, 0x03}, TouchRequest::Resolution},
      {{0xA1, 0xAA, 0x30, 0x02, 0x06}, TouchRequest::Keyboard},
      {{0xA1, 0xAA, 0x30, 0x02, 0x07, 0x1E}, TouchRequest::Volume},
      {{0xA1, 0xAA, 0x30, 0x02, 0x04}, TouchRequest::None},
      {{0xA1, 0xAA, 0x30, 0x03, 0x0A, 0x02}, TouchRequest::StatusBar},
      {{0xA1, 0xAA, 0x30, 0x03, 0x0B, 0x02}, TouchRequest::None},
      {{0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'F'}, TouchRequest::VersionAnswer},
      {{0xA1, 0x55, 0xC1, 0x02}, TouchRequest::None},
      {{0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02}, TouchRequest::ScreenshotExtended},
      {{0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x03}, TouchRequest::ResolutionExtended},
      {{0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x04}, TouchRequest::None},
      {{0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x02}, TouchRequest::None},
      {{}, TouchRequest::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.head));
    // Starts as all zeros, so the row with an empty head tests an all-zero report.
    hid::HidReport r{};
    std::copy(c.head.begin(), c.head.end(), r.begin());
    EXPECT_EQ(c.expected, hid::ClassifyTouchRequest(r));
  }
}

TEST(TouchRequestTest, ScreenshotRepliesKeepTheRequestsOtherBytes) {
  struct Case {
    Bytes request;
    bool saved;
    Bytes expected;
  };
  // In the short form only byte 5 changes, to 1 for saved or 0 for not saved. The extended form
  // turns 0xF0 into 0xF1 and 0x6C into 0xEC, sets byte 6 to 0x01 and puts the result in byte 7.
  // The old values 0x05 and 0x09 show that a failure writes a zero and does not just leave the
  // byte as it was.
  const Case cases[] = {
      {{0xA1, 0xAA, 0x30, 0x02, 0x02, 0x00, 0x77}, true, {0xA1, 0xAA, 0x30, 0x02, 0x02, 0x01, 0x77}},
      {{0xA1, 0xAA, 0x30, 0x02, 0x02, 0x05, 0x77}, false, {0xA1, 0xAA, 0x30, 0x02, 0x02, 0x00, 0x77}},
      {{0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02, 0x00, 0x66},
       true,
       {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02, 0x01, 0x01, 0x66}},
      {{0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02, 0x09, 0x66},
       false,
       {0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02, 0x01, 0x00, 0x66}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.request));
    hid::HidReport r{};
    std::copy(c.request.begin(), c.request.end(), r.begin());
    r[63] = 0x42;  // no checksum is put in
    hid::HidReport reply = hid::ScreenshotReply(r, c.saved);
    EXPECT_EQ(c.expected, hid_test::Head(hid_test::ToBytes(reply), c.expected.size()));
    EXPECT_EQ(0x42, reply[63]);
  }
}

TEST(TouchRequestTest, OpenResultsLoggedOnEverySuccessAndTheFirstFailureOfARun) {
  struct Case {
    const char* what;
    hid::OpenHistory before;
    bool opened;
    bool report;
  };
  // The first flag of the history says whether there was an earlier attempt, the second whether
  // the last one succeeded. So {true, false, 100} silences another failure, while {false, false,
  // 0} still lets the first failure through.
  const Case cases[] = {
      {"first attempt fails", {false, false, 0}, false, true},
      {"first attempt succeeds", {false, false, 0}, true, true},
      {"failure after failure", {true, false, 100}, false, false},
      {"success after failure", {true, false, 100}, true, true},
      {"failure after success", {true, true, 100}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.report, hid::ShouldReportOpenResult(c.before, c.opened));
  }
}

class TouchFrameTest : public hid_test::HidLinkFixture {
 protected:
  // Reads back what the service published, from the 64-bit registry view. A missing value comes
  // back as 0xDEAD, so it can't be mistaken for a published 0 or 1.
  std::uint32_t Published() {
    namespace reg = platform::registry;
    auto v = reg::ReadDword(reg::Hive::LocalMachine, "Software\\VarnelService\\admin", "MORVA", reg::View::View64);
    return v ? v.value() : 0xDEADu;
  }
  // Expects the channel to be open after the pass; tests with an absent device call
  // PollTouchChannel themselves, because it returns false there.
  void Poll(int installed) { EXPECT_TRUE(hid::PollTouchChannel(installed)); }
};

TEST_F(TouchFrameTest, OpeningOnVendor227DAnnouncesTheService) {
  FakeMainboard::Device d = FakeMainboard::Mainboard(0x227D, 0x1105, true);
  d.collections[0].usage = 0xF0;
  board.AddDevice(d);
  // Opened before the poll, because the announcement goes out on the TV channel as well.
  OpenTvDirect();
  CapturedLog log;
  // This one pass opens the touch channel, runs the whole opening exchange and publishes the
  // state; the log below shows the answers coming before the line about the successful open.
  Poll(1);
  // The two channels deliver independently, so each is waited for; waiting for one says nothing
  // about the other.
  ASSERT_TRUE(board.WaitForWrites("sim/tv", 2, 2000));
  ASSERT_TRUE(board.WaitForWrites("sim/touch", 2, 2000));
  EXPECT_EQ((std::vector<Bytes>{Report({0xA1, 0xAA, 0x30, 0x02, 0x04}), Report({0xA1, 0xAA, 0x30, 0x02, 0x01, 0x01})}),
            BytesOf(board.WritesTo("sim/touch")));
  auto tv = BytesOf(board.WritesTo("sim/tv"));
  ASSERT_EQ(2u, tv.size());
  EXPECT_EQ(Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04}), tv[0]);
  // The six head bytes add up to 0x31B, and 0x1B plus the carry 0x03 gives 0x1E.
  EXPECT_EQ(0x1E, tv[0][63]);
  EXPECT_EQ(Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, 0x01}), tv[1]);
  // Here the sum is 0x319, and 0x19 plus 0x03 gives 0x1C.
  EXPECT_EQ(0x1C, tv[1][63]);
  EXPECT_EQ((std::vector<std::string>{
                "OpenMorvaTVHIDDevice hid path:sim/touch，product_string:Panel,release_number:0x0100,serial_number:SN0001\n",
                "[回复白板状态 ]: 3200",
                "[测试hid write ：]: 返回：64",
                "[varnelservice已启动 ]: 3200",
                "[测试hid write ]: 返回：64",
                "[回复白板状态 ]: 3200",
                "[测试hid write ]: 返回：64",
                "[HID设备打开 ]: 成功",
                "[创建注册表成功]: ",
                "[写入注册表成功]: ",
            }),
            log.Messages());
  EXPECT_EQ(1u, Published());
}

TEST_F(TouchFrameTest, OpeningOnVendor28E1AsksForTheVersionOnlyWhileTheTvChannelIsOpen) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  {
    CapturedLog log;
    Poll(0);
    // The touch channel opens all the same, as Poll has checked, but no version query goes out
    // while the TV channel is closed.
    EXPECT_EQ(0, log.Count("发送查询触摸框版本命令\n"));
  }
  // The query belongs to the opening, so the channel has to be closed for the next Poll to open it
  // anew. Waiting for zero connections keeps the old one from being mistaken for the new.
  hid::CloseTouchChannel();
  ASSERT_TRUE(board.WaitForOpen("sim/touch", 0, 2000));
  OpenTvDirect();
  CapturedLog log;
  Poll(0);
  ASSERT_TRUE(board.WaitForWrites("sim/touch", 1, 2000));
  EXPECT_EQ((std::vector<Bytes>{Report({0xA1, 0x55, 0xC1, 0x01})}), BytesOf(board.WritesTo("sim/touch")));
  EXPECT_EQ(1, log.Count("发送查询触摸框版本命令\n"));
  // On this vendor the opening sends only the query; the announcement on the TV channel follows
  // later, when the answer carries the letter F.
  EXPECT_TRUE(board.WritesTo("sim/tv").empty());
}

// Runs the requests one after another over the same two open channels, comparing log and writes
// after each. State carries over between rows: the second resolution request starts from the
// 3840x2160 the first one left, so the order of those two rows matters.
TEST_F(TouchFrameTest, RequestsAndTheirAnswers) {
  struct Case {
    const char* what;
    Bytes request;
    int installed;
    std::vector<Bytes> touch;  // expected writes on the touch-frame channel
    std::vector<Bytes> tv;     // and on the TV command channel
    std::vector<std::string> log;  // expected lines after the received-bytes line
  };
  // Bytes 7 and 63 hold marks that the answer must bring back unchanged; only byte 6 becomes 0xFF,
  // and no checksum replaces the 0x44.
  Bytes statusBar = Report({0xA1, 0xAA, 0x30, 0x03, 0x0A, 0x02, 0x00, 0x33});
  statusBar[63] = 0x44;
  Bytes statusBarReply = statusBar;
  statusBarReply[6] = 0xFF;
  // The installed flag passed to the poll ends up in the whiteboard answers, 0x01 or 0x00 after
  // the head. The letter of a version answer picks the way: F answers on the TV channel, X and D
  // on the touch channel, and Q is only logged. The volume row asks for 0x1E, which is 30 and so
  // below the 50 in force, and the output is left alone.
  const Case cases[] = {
      {"whiteboard query, installed",
       Report({0xA1, 0xAA, 0x30, 0x02, 0x01}),
       1,
       {Report({0xA1, 0xAA, 0x30, 0x02, 0x01, 0x01})},
       {Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04}), Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, 0x01})},
       {"[回复白板状态 ]: 3200", "[测试hid write ：]: 返回：64", "[varnelservice已启动 ]: 3200",
        "[测试hid write ]: 返回：64", "[回复白板状态 ]: 3200", "[测试hid write ]: 返回：64"}},
      {"whiteboard query, not installed",
       Report({0xA1, 0xAA, 0x30, 0x02, 0x01}),
       0,
       {Report({0xA1, 0xAA, 0x30, 0x02, 0x01, 0x00})},
       {Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04}), Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, 0x00})},
       {"[回复白板状态 ]: 3200", "[测试hid write ：]: 返回：64", "[varnelservice已启动 ]: 3200",
        "[测试hid write ]: 返回：64", "[回复白板状态 ]: 3200", "[测试hid write ]: 返回：64"}},
      {"status bar state", statusBar, 0, {statusBarReply}, {}, {}},
      {"status bar operation 0", Report({0xA1, 0xAA, 0x30, 0x03, 0x0A, 0x00, 0x01}), 0, {}, {}, {}},
      {"status bar operation 3", Report({0xA1, 0xAA, 0x30, 0x03, 0x0A, 0x03}), 0, {}, {}, {}},
      {"version answer F",
       Report({0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'F'}),
       1,
       {},
       {Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04}), Checksummed({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, 0x01})},
       {"触摸框查询返回 :F\n", "[varnelservice已启动 ]: 3200", "[测试hid write ]: 返回：64", "[回复白板状态 ]: 3200",
        "[测试hid write ]: 返回：64"}},
      {"version answer X",
       Report({0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'X'}),
       1,
       {Report({0xA1, 0xAA, 0x30, 0x02, 0x04, 0x00}), Report({0xA1, 0xAA, 0x30, 0x02, 0x01, 0x01})},
       {},
       {"触摸框查询返回 :X\n", "[回复白板状态 ]: 3200", "[测试hid write ：]: 返回：64"}},
      {"version answer D, not installed",
       Report({0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'D'}),
       0,
       {Report({0xA1, 0xAA, 0x30, 0x02, 0x04, 0x00}), Report({0xA1, 0xAA, 0x30, 0x02, 0x01, 0x00})},
       {},
       {"触摸框查询返回 :D\n", "[回复白板状态 ]: 3200", "[测试hid write ：]: 返回：64"}},
      {"version answer of another kind", Report({0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'Q'}), 1, {}, {},
       {"触摸框查询返回 :Q\n"}},
      // The zero of byte 10 ends the log text, as a C string ends.
      {"version answer without a letter", Report({0xA1, 0x55, 0xC1, 0x01}), 1, {}, {}, {"触摸框查询返回 :"}},
      {"on-screen keyboard", Report({0xA1, 0xAA, 0x30, 0x02, 0x06}), 0, {}, {}, {"收到设置软键盘命令\n"}},
      // The simulated output plays at its default 50 %, louder than asked.
      {"volume",
       Report({0xA1, 0xAA, 0x30, 0x02, 0x07, 0x1E}),
       0,
       {},
       {},
       {"收到调整音量命令,当前音量:30\n", "system has already unmuted\n", "当前系统音量比设置音量大,不做调整\n"}},
      {"volume 0", Report({0xA1, 0xAA, 0x30, 0x02, 0x07, 0x00}), 0, {}, {}, {"收到调整音量命令,当前音量:0\n"}},
      // The simulated display starts at 1080P: one request steps it to 4K, the next back to 720P.
      {"resolution", Report({0xA1, 0xAA, 0x30, 0x02, 0x03}), 0, {}, {},
       {"[收到切换分辨率指令]: 3000", "开始切换分辨率...  ", "当前分辨率 = w:1920,h:1080", "当前DPI = 100",
        "try ChangeDisplaySettings(3840:2160) Result = 0",
        "ChangeDisplaySettings success , start make change global valid ...", "now, the system resolution is 3840:2160",
        "1080P尝试切换到4K[优先]，成功"}},
      {"resolution, extended form", Report({0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x03}), 0, {}, {},
       {"[收到切换分辨率指令]: 3000", "开始切换分辨率...  ", "当前分辨率 = w:3840,h:2160", "当前DPI = 100",
        "try ChangeDisplaySettings(1280:720) Result = 0",
        "ChangeDisplaySettings success , start make change global valid ...", "now, the system resolution is 1280:720",
        "4K尝试切换到720P[优先]，成功"}},
      // The test machine has no removable drive: the reply says nothing was saved.
      {"screenshot, extended form",
       Report({0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02, 0x00, 0x5A}),
       0,
       {Report({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02, 0x01, 0x00, 0x5A})},
       {},
       {"[收到截屏指令]: 3000", "[发送USB指令]: 3000", "[测试hid write ]: 返回：64"}},
      {"screenshot",
       Report({0xA1, 0xAA, 0x30, 0x02, 0x02, 0x07, 0x5A}),
       0,
       {Report({0xA1, 0xAA, 0x30, 0x02, 0x02, 0x00, 0x5A})},
       {},
       {"[收到截屏指令]: 3000", "[发送USB指令]: 3000", "[测试hid write ]: 返回：64"}},
      {"unknown request", Report({0xA1, 0xAA, 0x30, 0x02, 0x09}), 1, {}, {}, {}},
  };
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  OpenTvDirect();
  // Opening directly skips the exchange that polling runs on a fresh open, so its writes and log
  // lines do not mix with those of the first row.
  OpenTouchDirect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before the request goes out, so what is compared below belongs to this row alone.
    board.ClearWrites();
    CapturedLog log;
    // The request must be queued before the poll, which takes what is waiting and does not wait
    // for more.
    Send("sim/touch", c.request);
    Poll(c.installed);
    hid::HidReport received{};
    std::copy(c.request.begin(), c.request.end(), received.begin());
    // Any report read is logged first as a dump of its first seven bytes, even an unknown one, so
    // the table leaves that line out and it is put in front here.
    std::vector<std::string> expectedLog{"[接收报文数据]: " + hid::SevenByteDump(received)};
    expectedLog.insert(expectedLog.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(expectedLog, log.Messages());
    // Writes arrive at the board asynchronously; give them time, then compare all.
    board.WaitForWrites("sim/touch", c.touch.size(), 1000);
    board.WaitForWrites("sim/tv", c.tv.size(), 1000);
    // The waits above end once the expected number has arrived. This pause gives an extra,
    // unwanted write time to show up, which matters most for rows that expect none. The results of
    // the waits are not checked, because the comparisons below catch a missing write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.touch, BytesOf(board.WritesTo("sim/touch")));
    EXPECT_EQ(c.tv, BytesOf(board.WritesTo("sim/tv")));
  }
  // Nothing waiting: nothing logged, nothing written.
  board.ClearWrites();
  CapturedLog log;
  Poll(1);
  EXPECT_TRUE(log.Messages().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(board.Writes().empty());
}

// With a USB stick in E:, both forms of the screenshot request save a picture
// of the screen there and answer "saved" in their own form.
TEST_F(TouchFrameTest, AScreenshotLandsOnTheStickAndTheReplySaysSaved) {
  namespace fs = std::filesystem;
  testing_support::NoDisplay noDisplay;
  const std::string drive = std::string(std::getenv("VARNEL_PC_ROOT")) + "/drives/E";
  fs::create_directories(drive);
  // The folder alone is not enough: the drive must also count as removable to be picked for the
  // picture.
  pc.SetSetting("drive.E", "removable");
  // A size unlike the 1920x1080 of the other tests, so the picture's dimensions prove that this
  // setting was followed.
  pc.SetSetting("display.width", "400");
  pc.SetSetting("display.height", "300");
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {Report({0xA1, 0xAA, 0x30, 0x02, 0x02, 0x00, 0x5A}), Report({0xA1, 0xAA, 0x30, 0x02, 0x02, 0x01, 0x5A})},
      {Report({0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02, 0x00, 0x5A}),
       Report({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02, 0x01, 0x01, 0x5A})},
  };
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  OpenTouchDirect();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.request));
    // Removes the picture of the previous case, so that exactly one is found below; the service
    // has to create the folder again.
    fs::remove_all(drive + "/ScreenShots");
    board.ClearWrites();
    CapturedLog log;
    Send("sim/touch", c.request);
    Poll(0);
    // The reply comes after the picture is saved, as the log order below shows.
    ASSERT_TRUE(board.WaitForWrites("sim/touch", 1, 2000));
    EXPECT_EQ(std::vector<Bytes>{c.reply}, BytesOf(board.WritesTo("sim/touch")));
    std::vector<fs::path> pictures;
    for (const auto& e : fs::directory_iterator(drive + "/ScreenShots")) pictures.push_back(e.path());
    // Must be fatal, since pictures[0] is used next.
    ASSERT_EQ(1u, pictures.size());
    const auto size = testing_support::ReadJpegSize(testing_support::ReadFileBytes(pictures[0].string()));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(400, size->width);
    EXPECT_EQ(300, size->height);
    auto messages = log.Messages();
    // The first of the five lines is the dump of the received bytes, which differs between the two
    // forms; the comparison skips it and checks the other four.
    ASSERT_EQ(5u, messages.size());
    EXPECT_EQ((std::vector<std::string>{"[收到截屏指令]: 3000",
                                        "[截屏保存到：]: E:\\ScreenShots\\" + pictures[0].filename().string(),
                                        "[发送USB指令]: 3000", "[测试hid write ]: 返回：64"}),
              std::vector<std::string>(messages.begin() + 1, messages.end()));
  }
}

TEST_F(TouchFrameTest, TheAnnouncementNeedsTheTvChannel) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  // Only the touch channel is opened; the TV channel stays closed as the fixture left it.
  OpenTouchDirect();
  Send("sim/touch", Report({0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'F'}));
  CapturedLog log;
  Poll(1);
  // The dump ends at byte 6, so the letter in byte 10 shows up only in the second line. No
  // announcement lines follow, unlike the same request in the table above.
  EXPECT_EQ((std::vector<std::string>{"[接收报文数据]: 0xA1  0x55  0xC1  0x01 0x00  0x00  0x00", "触摸框查询返回 :F\n"}),
            log.Messages());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(board.Writes().empty());
}

TEST_F(TouchFrameTest, AnAbsentDeviceIsLoggedAndPublishedOnceAndLookedForEvery500Ms) {
  CapturedLog log;
  int polls = 0;
  auto start = std::chrono::steady_clock::now();
  // Polls about every 10 ms for 1,200 ms, long enough for a second and third look at the device.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200)) {
    EXPECT_FALSE(hid::PollTouchChannel(0));
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A poll that slept out the retry interval itself would give only a few rounds here; the pass
  // has to return at once when no attempt is due.
  EXPECT_GT(polls, 50);
  // Several attempts failed, but only the first is logged and written to the registry.
  EXPECT_EQ((std::vector<std::string>{"[HID设备打开 ]: 失败", "[创建注册表成功]: ", "[写入注册表成功]: "}),
            log.Messages());
  EXPECT_EQ(0u, Published());
  // Looks at about 0, 500 and 1,000 ms make three; a slow run may fit only two.
  EXPECT_GE(board.Enumerations(), 2);
  EXPECT_LE(board.Enumerations(), 3);

  // The device arrives: the success is logged and published.
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  // The last failed look may have been a moment ago, so a whole interval must pass before the next
  // poll is sure to try again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  log.Clear();
  EXPECT_TRUE(hid::PollTouchChannel(0));
  EXPECT_EQ(1, log.Count("[HID设备打开 ]: 成功"));
  EXPECT_EQ(1u, Published());

  // Lost again: the first failure after it is logged and published again.
  board.Unplug(0);
  // Unplugging alone would leave the channel open, as the read error test below shows, and the
  // next poll would not try to open it.
  hid::CloseTouchChannel();
  log.Clear();
  EXPECT_FALSE(hid::PollTouchChannel(0));
  // The second poll comes right after a failed one and must add no second line.
  EXPECT_FALSE(hid::PollTouchChannel(0));
  EXPECT_EQ(1, log.Count("[HID设备打开 ]: 失败"));
  EXPECT_EQ(0u, Published());
}

// The main loop polls faster while an exchange goes on: it learns from the
// record of the last report read, which only a read report changes.
TEST_F(TouchFrameTest, OnlyAReportReadIsRecordedAsTheChannelsLastActivity) {
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  OpenTouchDirect();
  const hid::TouchActivity before = hid::LastTouchReport();
  Poll(0);
  EXPECT_EQ(before.seen, hid::LastTouchReport().seen);
  EXPECT_EQ(before.tick, hid::LastTouchReport().tick);
  const std::uint32_t sent = platform::clock::TickCount();
  board.SendInput("sim/touch", Report({0xA1, 0xAA, 0x30, 0x03, 0x0A, 0x03}));
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    Poll(0);
    return hid::LastTouchReport().seen && hid::LastTouchReport().tick != before.tick;
  }, 5000, 5));
  EXPECT_LT(static_cast<std::uint32_t>(hid::LastTouchReport().tick - sent), 5000u);
}

TEST_F(TouchFrameTest, AReadErrorLeavesTheChannelOpen) {
  auto device = board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  OpenTouchDirect();
  board.Unplug(device);
  // The board must have dropped the connection first; otherwise the poll would find a healthy
  // channel with nothing waiting and the test would prove nothing.
  ASSERT_TRUE(board.WaitForOpen("sim/touch", 0, 2000));
  CapturedLog log;
  // The poll still reports an open channel after the failed read. The TV channel behaves
  // differently: its read closes and reopens within the same call.
  EXPECT_TRUE(hid::PollTouchChannel(0));
  EXPECT_TRUE(hid::TouchChannel().IsOpen()) << "only the unplug notification closes it";
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
