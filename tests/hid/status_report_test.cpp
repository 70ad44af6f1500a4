// Status reports: their bytes, their log texts, and the send on the TV
// command channel through the simulated transport.
#include <gtest/gtest.h>

#include "hid/status_report.h"
#include "hid_test_support.h"

namespace {

using hid_test::Bytes;
using hid_test::CapturedLog;

// Checks the status reports at three levels: the bytes built for a code, the log text for a code
// and write result, and the send that joins the two on the TV command channel. The send tests use
// the simulated mainboard, so both the bytes that arrive and the lines logged can be compared. The
// channel must be open for a send to have an effect.
TEST(StatusReportTest, ReportBytes) {
  for (std::uint8_t code : {0xC0, 0xC1, 0xC2, 0xC3, 0xC6, 0xCC}) {
    SCOPED_TRACE(static_cast<int>(code));
    hid::HidReport r = hid::BuildStatusReport(code);
    EXPECT_EQ((Bytes{0xF1, 0x55, 0x00, 0x01, code}), hid_test::Head(hid_test::ToBytes(r), 5));
    // The rest of the report must be zero padding; ASSERT stops at the first stray byte instead of
    // reporting each of them.
    for (std::size_t i = 5; i < r.size(); ++i) ASSERT_EQ(0, r[i]) << "byte " << i;
  }
}

TEST(StatusReportTest, LogTextByCodeAloneWithTheSignedWriteResult) {
  struct Case {
    std::uint8_t code;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {0xC0, 64, "ZodezuzBoard_INSTALL(hid_write返回值为64)"},
      {0xC1, 64, "ZodezuzBoard_UNINSTALL(hid_write返回值为64)"},
      {0xC2, 64, "MORVASOFT_RUN(hid_write返回值为64)"},
      {0xC3, -1, "MORVASOFT_END(hid_write返回值为-1)"},
      {0xCC, 64, "FILESAVE_INFO(hid_write返回值为64)"},
      {0xC6, 64, ""},
  };
  // Code 0xC6 has an empty text, which goes with the send test below, where it is written but
  // leaves no log line.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(c.text, hid::StatusLogText(c.code, c.result));
  }
}

class StatusSendTest : public hid_test::HidLinkFixture {};

TEST_F(StatusSendTest, SentAndLoggedOnlyWhileTheChannelIsOpen) {
  board.AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  CapturedLog log;
  hid::SendStatusReport(0xC2);
  EXPECT_TRUE(log.Messages().empty()) << "closed channel: nothing at all";
  OpenTvDirect();
  hid::SendStatusReport(0xC3);
  hid::SendStatusReport(0xC6);
  hid::SendStatusReport(0xCC);
  // Writes reach the board asynchronously. Four codes are sent, but 0xC2 met a closed channel, so
  // three writes are expected.
  ASSERT_TRUE(board.WaitForWrites("sim/tv", 3, 2000));
  auto writes = board.WritesTo("sim/tv");
  ASSERT_EQ(3u, writes.size());
  EXPECT_EQ(hid_test::ToBytes(hid::BuildStatusReport(0xC3)), writes[0].bytes);
  EXPECT_EQ(hid_test::ToBytes(hid::BuildStatusReport(0xC6)), writes[1].bytes);
  EXPECT_EQ(hid_test::ToBytes(hid::BuildStatusReport(0xCC)), writes[2].bytes);
  EXPECT_EQ((std::vector<std::string>{"[varnel向Android发送消息]: MORVASOFT_END(hid_write返回值为64)",
                                      "[varnel向Android发送消息]: FILESAVE_INFO(hid_write返回值为64)"}),
            log.Messages())
      << "0xC6 is never logged";
}

TEST_F(StatusSendTest, AFailedWriteIsLoggedWithItsNegativeResult) {
  auto device = board.AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, false));
  OpenTvDirect();
  board.Unplug(device);  // the connection is gone, the channel not yet closed
  // Waits until the board counts no connection, so that both sends below meet a closed peer.
  ASSERT_TRUE(board.WaitForOpen("sim/tv", 0, 2000));
  CapturedLog log;
  // The first write after the peer closed may still be taken by the socket;
  // one of two must fail.
  hid::SendStatusReport(0xC0);
  hid::SendStatusReport(0xC0);
  auto m = log.Messages();
  ASSERT_EQ(2u, m.size());
  // Only the second line is compared, since the first may carry either result.
  EXPECT_EQ("[varnel向Android发送消息]: ZodezuzBoard_INSTALL(hid_write返回值为-1)", m[1]);
}

}  // namespace
