// A client's byte stream taken apart into packets: what each stream makes,
// in one piece and in every split, and what a wait that runs out gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/packet_reader.h"
#include "server/server_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = server::PacketReader::Kind;

// One item as the tests keep and compare it. The streams in the table below are described as lists
// of these, and Drain turns what the reader returns into the same form.
struct Taken {
  Kind kind;
  Bytes bytes;
  bool operator==(const Taken& o) const { return kind == o.kind && bytes == o.bytes; }
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added; "?" covers a value outside the enumeration.
std::string Name(Kind k) {
  switch (k) {
    case Kind::Nothing: return "Nothing";
    case Kind::Skipped: return "Skipped";
    case Kind::HeaderCutShort: return "HeaderCutShort";
    case Kind::DataHeader: return "DataHeader";
    case Kind::Data: return "Data";
    case Kind::BadChecksum: return "BadChecksum";
    case Kind::DataCutShort: return "DataCutShort";
    case Kind::AckOtherLength: return "AckOtherLength";
    case Kind::Ack: return "Ack";
    case Kind::AckCutShort: return "AckCutShort";
  }
  return "?";
}

// Renders a list as text so that a failed comparison prints both sides in full. An Ack holding A5
// A5 becomes "Ack[A5 A5 ] ".
std::string Show(const std::vector<Taken>& items) {
  std::string s;
  for (const auto& t : items) {
    s += Name(t.kind) + "[";
    for (auto b : t.bytes) {
      // Two hex digits, a space and the terminating null fill the four characters exactly.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      s += hex;
    }
    s += "] ";
  }
  return s;
}

// Takes every item the held bytes make.
void Drain(server::PacketReader& reader, std::vector<Taken>& out) {
  // Nothing ends the loop and is not stored, so a list made here never contains it.
  for (auto item = reader.Next(); item.kind != Kind::Nothing; item = reader.Next()) {
    out.push_back({item.kind, item.bytes});
  }
}

// Skipped bytes are taken up to the next A5 of what is held, so how a run of
// them is cut depends on the pieces; what was skipped does not.
std::vector<Taken> MergeSkipped(const std::vector<Taken>& items) {
  // Joins only neighbouring Skipped items: Skipped[A5], Skipped[A5 07 01] becomes Skipped[A5 A5 07
  // 01], while two Data items in a row stay two.
  std::vector<Taken> merged;
  for (const auto& t : items) {
    if (t.kind == Kind::Skipped && !merged.empty() && merged.back().kind == Kind::Skipped) {
      merged.back().bytes.insert(merged.back().bytes.end(), t.bytes.begin(), t.bytes.end());
    } else {
      merged.push_back(t);
    }
  }
  return merged;
}

// Five bytes frame the payload: A5 A5, the type, the length and the checksum. The type is never
// written; it keeps the 0 the vector starts with. The length is one byte, so the payload must not
// exceed 255 bytes.
Bytes DataPacket(Bytes payload) {
  Bytes p(payload.size() + 5);
  p[0] = p[1] = 0xA5;
  p[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), p.begin() + 4);
  // The sum covers type, length and payload but not the two A5 bytes, hence the start at 2 and the
  // two extra bytes. For kData that is 09 plus 10 to 80, 0x249 in all, stored as 49.
  p.back() = server::PacketChecksum(p.data() + 2, payload.size() + 2);
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Nine payload bytes make this packet 14 bytes long; the byte-by-byte test further down relies on
// that length.
const Bytes kData = DataPacket({0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80});
const Bytes kAckOk = {0xA5, 0xA5, 0xFF, 0x02, 0x01, 0x01, 0x03};

TEST(PacketReaderTest, StreamsMakeTheirItemsInOnePieceAndInEverySplitInTwoOrThree) {
  Bytes badSum = kData;
  // Inverting every bit guarantees a value other than the right checksum.
  badSum.back() ^= 0xFF;
  // A data packet is reported twice, first as these four bytes and then whole, with the same four
  // bytes in front again.
  const Bytes header(kData.begin(), kData.begin() + 4);
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Taken> items;
    // Bytes of a reported DataHeader still count as held. In the case that claims 255 bytes, the
    // four header bytes and the two that follow give 6.
    std::size_t held;  // left waiting for the rest
  } cases[] = {
      {"data packet", kData, {{Kind::DataHeader, header}, {Kind::Data, kData}}, 0},
      {"two data packets", Cat({kData, kData}),
       {{Kind::DataHeader, header}, {Kind::Data, kData}, {Kind::DataHeader, header}, {Kind::Data, kData}}, 0},
      {"wrong checksum", badSum, {{Kind::DataHeader, header}, {Kind::BadChecksum, badSum}}, 0},
      {"empty payload", DataPacket({}), {{Kind::DataHeader, {0xA5, 0xA5, 0, 0}}, {Kind::Data, DataPacket({})}}, 0},
      {"acknowledgement", kAckOk, {{Kind::Ack, kAckOk}}, 0},
      {"acknowledgement of length 3", {0xA5, 0xA5, 0xFF, 0x03, 0x01, 0xA5},
       {{Kind::AckOtherLength, {0xA5, 0xA5, 0xFF, 0x03}}, {Kind::Skipped, {0x01}}}, 1},
      {"noise before a packet", Cat({{0x00, 0x11, 0x22}, kAckOk}), {{Kind::Skipped, {0x00, 0x11, 0x22}}, {Kind::Ack, kAckOk}}, 0},
      {"A5 not followed by A5", Cat({{0xA5, 0x11, 0x22}, kAckOk}), {{Kind::Skipped, {0xA5, 0x11, 0x22}}, {Kind::Ack, kAckOk}}, 0},
      {"A5 A5 A5: the search goes on from the next byte", Cat({{0xA5}, kAckOk}),
       {{Kind::Skipped, {0xA5}}, {Kind::Ack, kAckOk}}, 0},
      {"unknown type", Cat({{0xA5, 0xA5, 0x07, 0x01}, kAckOk}),
       {{Kind::Skipped, {0xA5}}, {Kind::Skipped, {0xA5, 0x07, 0x01}}, {Kind::Ack, kAckOk}}, 0},
      {"a length that claims bytes not sent", {0xA5, 0xA5, 0x00, 0xFF, 0x01, 0x02},
       {{Kind::DataHeader, {0xA5, 0xA5, 0x00, 0xFF}}}, 6},
      {"half a header", {0xA5, 0xA5, 0x00}, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.stream.size();
    // Every split into up to three pieces, the one piece included.
    for (std::size_t a = 0; a <= n; ++a) {
      // Starting at a lets pieces be empty, so one piece and two pieces are covered by the same
      // loops. A 14-byte stream gives 120 splits.
      for (std::size_t b = a; b <= n; ++b) {
        // A new reader per split keeps bytes held by one split out of the next.
        server::PacketReader reader;
        std::vector<Taken> got;
        reader.Append(c.stream.data(), a);
        // Draining after each piece makes the reader decide on incomplete bytes, which is where a
        // split could change the result.
        Drain(reader, got);
        reader.Append(c.stream.data() + a, b - a);
        Drain(reader, got);
        reader.Append(c.stream.data() + b, n - b);
        Drain(reader, got);
        // The expected list is merged too, because the unknown type case lists two Skipped items
        // in a row.
        ASSERT_EQ(Show(MergeSkipped(c.items)), Show(MergeSkipped(got))) << "split at " << a << ", " << b;
        EXPECT_EQ(c.held, reader.Held()) << "split at " << a << ", " << b;
      }
    }
  }
}

TEST(PacketReaderTest, AWaitThatRunsOutGivesUpWhatWasBegunAndTheStreamGoesOn) {
  struct Case {
    const char* name;
    Bytes begun;
    Kind kind;
  } cases[] = {
      {"one A5", {0xA5}, Kind::HeaderCutShort},
      {"three bytes of a header", {0xA5, 0xA5, 0x00}, Kind::HeaderCutShort},
      {"part of a data packet", {0xA5, 0xA5, 0x00, 0x09, 0x00, 0x10}, Kind::DataCutShort},
      {"a data header alone", {0xA5, 0xA5, 0x00, 0x09}, Kind::DataCutShort},
      {"part of an acknowledgement", {0xA5, 0xA5, 0xFF, 0x02, 0x01}, Kind::AckCutShort},
      {"a header of an acknowledgement of length 3 then part of the next", {0xA5, 0xA5, 0xFF, 0x03, 0xA5},
       Kind::HeaderCutShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server::PacketReader reader;
    reader.Append(c.begun.data(), c.begun.size());
    std::vector<Taken> before;
    Drain(reader, before);
    // Zero here would mean that nothing is begun, and Expire would have nothing to give up.
    ASSERT_NE(0u, reader.Wanted());
    EXPECT_GT(reader.Wanted(), reader.Held()) << "the reader waits for bytes it does not hold";
    // Read before Expire, which leaves nothing held.
    const std::size_t held = reader.Held();
    auto item = reader.Expire();
    EXPECT_EQ(Name(c.kind), Name(item.kind));
    // The item must carry exactly the bytes still held, which are the tail of what was sent. In
    // the last case the four header bytes have already gone out as AckOtherLength, so only the
    // final A5 comes back; in the data cases the header is still held and comes back as well.
    EXPECT_EQ(Bytes(c.begun.end() - static_cast<std::ptrdiff_t>(held), c.begun.end()), item.bytes);
    EXPECT_EQ(0u, reader.Held());
    EXPECT_EQ(0u, reader.Wanted()) << "a new packet is waited for without a bound";
    EXPECT_EQ(Name(Kind::Nothing), Name(reader.Expire().kind));
    reader.Append(kAckOk.data(), kAckOk.size());
    std::vector<Taken> after;
    Drain(reader, after);
    EXPECT_EQ(Show({{Kind::Ack, kAckOk}}), Show(after));
  }
}

TEST(PacketReaderTest, WhatIsWantedGrowsWithThePartsOfTheBegunPacket) {
  server::PacketReader reader;
  std::vector<std::size_t> wanted;
  std::vector<Taken> items;
  for (std::uint8_t b : kData) {
    reader.Append(&b, 1);
    Drain(reader, items);
    wanted.push_back(reader.Wanted());
  }
  // A5 -> 2, A5 A5 -> 4, header -> 14 (4 + 9 + 1) until whole, then nothing held.
  const std::vector<std::size_t> expected = {2, 4, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 0};
  EXPECT_EQ(expected, wanted);
  // The header is reported once, although the reader is drained again after each payload byte.
  EXPECT_EQ(2u, items.size());
}

TEST(PacketReaderTest, TheLongestPacketIsHeldWholeAndNothingMoreStaysBehind) {
  Bytes payload(255);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes packet = DataPacket(payload);
  ASSERT_EQ(260u, packet.size());
  // Two packets of 260 bytes and three bytes of a third, 523 in all.
  const Bytes stream = Cat({packet, packet, {0xA5, 0xA5, 0x00}});
  server::PacketReader reader;
  std::vector<Taken> items;
  // Pieces of 100 do not line up with the packets: the third one brings the last 60 bytes of the
  // first packet and 40 of the second.
  for (std::size_t at = 0; at < stream.size(); at += 100) {
    reader.Append(stream.data() + at, std::min<std::size_t>(100, stream.size() - at));
    Drain(reader, items);
    EXPECT_LE(reader.Held(), packet.size());
  }
  // Header and whole packet for each of the two, so the whole packets are at 1 and 3.
  ASSERT_EQ(4u, items.size());
  EXPECT_EQ(Name(Kind::Data), Name(items[1].kind));
  EXPECT_EQ(packet, items[3].bytes);
  EXPECT_EQ(3u, reader.Held());
}

}  // namespace
