// The connection's packets and the client-data reports, as bytes.
#include <gtest/gtest.h>

#include <vector>

#include "hid/hid_report.h"
#include "server/server_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One group is two points, x before y, as four 16-bit words with the low byte first: 960 (0x03C0)
// becomes C0 03.
Bytes Group(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2) {
  Bytes b;
  for (std::uint16_t v : {x1, y1, x2, y2}) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return b;
}

// Reads a word back low byte first, so 00 40 is 0x4000, or 16384.
std::uint16_t Word(const hid::HidReport& r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

TEST(ServerPacketTest, AcknowledgementsCarryTheirChecksums) {
  // Byte 6 is the sum of bytes 2 to 5; the two A5 bytes are left out.
  EXPECT_EQ(server::kAckAccepted[6], server::PacketChecksum(server::kAckAccepted.data() + 2, 4));
  EXPECT_EQ(server::kAckRejected[6], server::PacketChecksum(server::kAckRejected.data() + 2, 4));
  // FF + FF + 03 is 0x201, of which the low byte 01 remains.
  const std::uint8_t many[3] = {0xFF, 0xFF, 0x03};
  EXPECT_EQ(0x01, server::PacketChecksum(many, 3)) << "modulo 256";
}

TEST(ServerPacketTest, RelayPacketOfA0x70Report) {
  auto report = hid::MakeReport({0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33, 0x44});
  // Byte 3 of the report gives the payload length and the payload starts at byte 5, so the 44 lies
  // past the three bytes and is left out. The checksum is 01 + 03 + 11 + 22 + 33 = 6A.
  EXPECT_EQ((Bytes{0xA5, 0xA5, 0x01, 0x03, 0x11, 0x22, 0x33, 0x6A}), server::BuildRelayPacket(report));
}

TEST(ServerPacketTest, RelayLengthAbove59IsCutToTheReport) {
  hid::HidReport report{};
  // Each byte holds its own index, so a copy from the wrong place shows.
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
  report[3] = 0xC8;  // 200 bytes would reach 141 bytes past the report
  report[4] = 0x70;
  auto packet = server::BuildRelayPacket(report);
  // A 64-byte report has 59 bytes from byte 5 on; four bytes before them and the checksum after
  // them make 64 again.
  ASSERT_EQ(64u, packet.size());
  EXPECT_EQ(59, packet[3]);
  EXPECT_EQ(Bytes(report.begin() + 5, report.end()), Bytes(packet.begin() + 4, packet.end() - 1));
  EXPECT_EQ(server::PacketChecksum(packet.data() + 2, 61), packet.back());
}

// The result is value * 32768 / side, rounded down: 1919 of 1920 gives 32750.9 and is sent as
// 32750.
TEST(ServerPacketTest, CoordinatesScaleTo32768PerScreenSide) {
  struct Case {
    std::uint16_t x, y;
    std::int32_t width, height;
    std::uint16_t sx, sy;
  } cases[] = {
      {960, 540, 1920, 1080, 16384, 16384},
      {1919, 1079, 1920, 1080, 32750, 32737},
      {0, 0, 1920, 1080, 0, 0},
      {1024, 768, 1024, 768, 32768, 32768},
      {3840, 2160, 1920, 1080, 0, 0},       // 65536: its low 16 bits
      {100, 100, 0, 0, 0, 0},               // no screen size: no division by zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " on " + std::to_string(c.width));
    auto data = Group(c.x, c.y, c.x, c.y);
    auto reports = server::BuildMorvaReports(data.data(), 8, 0, c.width, c.height);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(c.sx, Word(reports[0], 7));
    EXPECT_EQ(c.sy, Word(reports[0], 9));
    EXPECT_EQ(c.sx, Word(reports[0], 11));
    EXPECT_EQ(c.sy, Word(reports[0], 13));
  }
}

TEST(ServerPacketTest, OneGroupIsOneReport) {
  auto data = Group(960, 540, 1919, 1079);
  auto reports = server::BuildMorvaReports(data.data(), 8, 0, 1920, 1080);
  ASSERT_EQ(1u, reports.size());
  // Byte 3 is the 8 data bytes plus 3, byte 5 the number of reports and byte 6 the index of this
  // one. The words are 0x4000 twice, 0x7FEE (32750) and 0x7FE1 (32737).
  hid::HidReport expected =
      hid::MakeReport({0xF1, 0x55, 0x00, 11, 0xC5, 1, 0, 0x00, 0x40, 0x00, 0x40, 0xEE, 0x7F, 0xE1, 0x7F});
  EXPECT_EQ(expected, reports[0]);
  auto special = server::BuildMorvaReports(data.data(), 8, 1, 1920, 1080);
  ASSERT_EQ(1u, special.size());
  EXPECT_EQ(0xC4, special[0][4]);
}

// A group that is only begun is converted too: 254 bytes leave 30 for the fifth report, three full
// groups and six bytes of a fourth, hence length 33 and 4 groups.
TEST(ServerPacketTest, ChunksOf56BytesWithTheLastLengthPlusThree) {
  struct Case {
    std::int32_t length;
    std::vector<int> chunkLengths;  // byte 3 of each report
    int lastGroups;                 // groups converted in the last report
  } cases[] = {
      {8, {11}, 1},       {56, {59}, 7},          {112, {56, 59}, 7}, {120, {56, 56, 11}, 1},
      {53, {56}, 7},      {5, {8}, 1},            {254, {56, 56, 56, 56, 33}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes data(static_cast<std::size_t>(c.length), 0);
    // Every word 0x0780 (1920): a converted x is 32768 (0x8000), so converted
    // groups show. The data is exactly `length` long: reading past it is caught.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      // With an odd length the last byte has no partner and stays 0.
      data[i] = 0x80;
      data[i + 1] = 0x07;
    }
    auto reports = server::BuildMorvaReports(data.data(), c.length, 0, 1920, 1080);
    ASSERT_EQ(c.chunkLengths.size(), reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(c.chunkLengths[i], reports[i][3]);
      EXPECT_EQ(reports.size(), reports[i][5]);
      EXPECT_EQ(i, reports[i][6]);
      // Seven leading bytes and 56 of data end at byte 62, so the last byte is never used.
      EXPECT_EQ(0, reports[i][63]);
    }
    const auto& last = reports.back();
    for (int g = 0; g < 7; ++g) {
      // The first x of group g is at 7 + 8g; it is 0x8000 where converted and 0 where the data had
      // ended.
      const bool converted = Word(last, 7 + 8 * static_cast<std::size_t>(g)) != 0;
      EXPECT_EQ(g < c.lastGroups, converted) << "group " << g;
    }
  }
  // No data makes no report at all, rather than one empty report.
  EXPECT_TRUE(server::BuildMorvaReports(nullptr, 0, 0, 1920, 1080).empty());
}

}  // namespace
