// The touch-frame channel's pauses, timed at the hidapi calls themselves on the calling thread:
// 1,000 ms between finding the collection and opening it, and 100 ms between the two reports that
// announce the service on the TV command channel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hid/touch_frame.h"
#include "hidapi/fake_bus_fixture.h"
#include "support/captured_log.h"

namespace {

using fake_hidapi::EventKind;
using hidapi_test::kTouchPath;
using hidapi_test::kTvPath;
using Bytes = std::vector<std::uint8_t>;
using Ms = std::chrono::milliseconds;

// The pauses are Sleep calls: allow for a timer that rounds a little short.
constexpr Ms kMargin{5};

Bytes Report(std::initializer_list<std::uint8_t> head, bool checksum) {
  hid::HidReport r = hid::MakeReport(head);
  if (checksum) hid::SetChecksum(r);
  return Bytes(r.begin(), r.end());
}

std::vector<Bytes> Written(const std::string& path) {
  std::vector<Bytes> out;
  for (const auto& e : fake_hidapi::EventsOf(EventKind::Write, path)) out.push_back(e.bytes);
  return out;
}

Ms Between(const fake_hidapi::Event& first, const fake_hidapi::Event& second) {
  return std::chrono::duration_cast<Ms>(second.at - first.at);
}

// The two announcement reports on the TV command channel, 100 ms apart.
void ExpectAnnouncement(int installed) {
  auto writes = fake_hidapi::EventsOf(EventKind::Write, kTvPath);
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(Report({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04}, true), writes[0].bytes);
  EXPECT_EQ(Report({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, static_cast<std::uint8_t>(installed)}, true),
            writes[1].bytes);
  EXPECT_GE(Between(writes[0], writes[1]), Ms(100) - kMargin);
}

class TouchChannelTimingTest : public hidapi_test::FakeBusTest {};

TEST_F(TouchChannelTimingTest, TheOpenComesASecondAfterTheCollectionWasFound) {
  struct Case {
    std::uint16_t vendor;
    std::vector<Bytes> touchWrites;  // the opening exchange on the touch-frame channel
  };
  const Case cases[] = {
      {0x227D, {Report({0xA1, 0xAA, 0x30, 0x02, 0x04}, false), Report({0xA1, 0xAA, 0x30, 0x02, 0x01, 0x01}, false)}},
      {0x28E1, {Report({0xA1, 0x55, 0xC1, 0x01}, false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vendor);
    CloseBoth();
    fake_hidapi::Reset();
    fake_hidapi::AddCollection(hidapi_test::TvCollection(c.vendor, 0xB010));
    fake_hidapi::AddCollection(hidapi_test::TouchCollection(c.vendor, 0xB010));
    ASSERT_TRUE(hid::TvChannel().Open(kTvPath).ok());
    testing_support::CapturedLog log;
    EXPECT_TRUE(hid::PollTouchChannel(1));

    auto all = fake_hidapi::Events();
    auto opened = fake_hidapi::EventsOf(EventKind::Open, kTouchPath);
    ASSERT_EQ(1u, opened.size());
    ASSERT_GE(all.size(), 2u);
    ASSERT_EQ(EventKind::Enumerate, all[1].kind) << "the TV channel's open, then the touch channel's look";
    EXPECT_GE(Between(all[1], opened[0]), Ms(1000) - kMargin);
    EXPECT_EQ(c.touchWrites, Written(kTouchPath));
    if (c.vendor == 0x227D) ExpectAnnouncement(1);
    EXPECT_EQ(1, log.Count("[HID设备打开 ]: 成功"));
  }
}

TEST_F(TouchChannelTimingTest, TheVersionAnswerFAnnouncesTheServiceWithTheReports100MsApart) {
  fake_hidapi::AddCollection(hidapi_test::TvCollection(0x28E1, 0xB010));
  fake_hidapi::AddCollection(hidapi_test::TouchCollection(0x28E1, 0xB010));
  ASSERT_TRUE(hid::TvChannel().Open(kTvPath).ok());
  ASSERT_TRUE(hid::TouchChannel().Open(kTouchPath).ok());
  ASSERT_EQ(1, fake_hidapi::Input(kTouchPath, Report({0xA1, 0x55, 0xC1, 0x01, 0, 0, 0, 0, 0, 0, 'F'}, false)));
  testing_support::CapturedLog log;
  EXPECT_TRUE(hid::PollTouchChannel(0));
  ExpectAnnouncement(0);
  EXPECT_TRUE(Written(kTouchPath).empty());
  EXPECT_EQ(1, log.Count("触摸框查询返回 :F\n"));
}

}  // namespace
