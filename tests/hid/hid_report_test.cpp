// The report checksum, construction, length clamp and the received-bytes dump.
#include <gtest/gtest.h>

#include "hid/hid_report.h"

namespace {

using hid::HidReport;

// The modulus is 255, not 256, so a sum of 255 gives 0 instead of FF. For the service started row,
// F1 + 55 + AA + EC + 3B + 04 is 795, and 795 - 765 leaves 30, which is 1E. In the tail row F1 +
// 10 is 257, giving 2.
TEST(HidReportTest, ChecksumIsTheSumOfBytes0To62Modulo255) {
  struct Case {
    const char* what;
    HidReport report;
    std::uint8_t expected;
  };
  HidReport allFf;
  allFf.fill(0xFF);
  HidReport tail = hid::MakeReport({0xF1});
  tail[62] = 0x10;
  tail[63] = 0x77;  // byte 63 is not part of the sum
  const Case cases[] = {
      {"service started", hid::MakeReport({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x04}), 0x1E},
      {"whiteboard installed", hid::MakeReport({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, 0x01}), 0x1C},
      {"whiteboard not installed", hid::MakeReport({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x01, 0x00}), 0x1B},
      {"screenshot reply", hid::MakeReport({0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02}), 0x1C},
      {"sum exactly 255", hid::MakeReport({0xFF}), 0x00},
      {"63 bytes of FF", allFf, 0x00},
      {"byte 62 counts, byte 63 does not", tail, static_cast<std::uint8_t>((0xF1 + 0x10) % 255)},
      {"all zero", HidReport{}, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, hid::ReportChecksum(c.report));
    // SetChecksum works in place, so it gets a copy, and the original serves to show that bytes 0
    // to 62 stay as they were.
    HidReport r = c.report;
    hid::SetChecksum(r);
    EXPECT_EQ(c.expected, r[63]);
    for (std::size_t i = 0; i < 63; ++i) ASSERT_EQ(c.report[i], r[i]) << "byte " << i << " changed";
  }
}

TEST(HidReportTest, MakeReportAndStartsWith) {
  HidReport r = hid::MakeReport({0xF0, 0x55, 0x00, 0x01, 0x13});
  EXPECT_EQ(0xF0, r[0]);
  EXPECT_EQ(0x13, r[4]);
  for (std::size_t i = 5; i < r.size(); ++i) ASSERT_EQ(0, r[i]);
  EXPECT_TRUE(hid::StartsWith(r, {0xF0, 0x55, 0x00, 0x01}));
  // An empty prefix matches any report.
  EXPECT_TRUE(hid::StartsWith(r, {}));
  EXPECT_FALSE(hid::StartsWith(r, {0xF0, 0x55, 0x00, 0x02}));
  EXPECT_FALSE(hid::StartsWith(r, {0xF1}));
}

TEST(HidReportTest, PayloadLengthsAboveTheReportAreCutTo59) {
  struct Case {
    std::uint8_t length;
    std::size_t expected;
  };
  // The payload starts at byte 5, which leaves 64 - 5 = 59 bytes. The length comes from a single
  // byte and can claim up to 255, so anything above 59 is cut to stay inside the report.
  const Case cases[] = {{0, 0}, {1, 1}, {58, 58}, {59, 59}, {60, 59}, {64, 59}, {255, 59}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.length));
    EXPECT_EQ(c.expected, hid::ClampPayloadLength(c.length));
  }
}

TEST(HidReportTest, SevenByteDumpHasTheLoggedSpacing) {
  // The eighth byte, FF, is there to show that the dump stops after seven, and 0C that small
  // values keep their leading zero.
  HidReport r = hid::MakeReport({0xF0, 0x55, 0x00, 0x01, 0x13, 0xAB, 0x0C, 0xFF});
  // Two spaces between fields, one between the fourth and the fifth.
  EXPECT_EQ("0xF0  0x55  0x00  0x01 0x13  0xAB  0x0C", hid::SevenByteDump(r));
  EXPECT_EQ("0x00  0x00  0x00  0x00 0x00  0x00  0x00", hid::SevenByteDump(HidReport{}));
}

}  // namespace
