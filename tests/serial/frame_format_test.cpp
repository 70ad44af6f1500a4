// The frame's header both ways: the length digits written, the lenient
// reading of received length fields, and the tag search.
#include <gtest/gtest.h>

#include <string>

#include "serial/frame_format.h"

namespace {

using serial::FindTag;
using serial::FrameHeader;
using serial::LengthFieldValue;
using serial::PartialTagAtEnd;

// The tag is followed by the low 16 bits of the length, so the digits wrap: 65536 gives 0000, and
// 65536 + 26 gives 001A, the same header as a length of 26.
TEST(FrameFormatTest, HeaderCarriesFourUpperCaseHexDigitsOfTheLength) {
  struct Case {
    std::size_t length;
    const char* header;
  };
  const Case cases[] = {
      {0, "MORVA0000"},     {1, "MORVA0001"},     {90, "MORVA005A"},    {300, "MORVA012C"},
      {0xABCD, "MORVAABCD"}, {65535, "MORVAFFFF"}, {65536, "MORVA0000"}, {65536 + 26, "MORVA001A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.header, FrameHeader(c.length));
  }
}

TEST(FrameFormatTest, BuiltFrameIsHeaderThenPayload) {
  // The explicit size 3 keeps the zero byte inside the payload, which shows that the string's size
  // and not a terminator decides how much is framed.
  const std::string payloads[] = {"", "x", std::string("a\0b", 3), std::string(300, 'j')};
  for (const auto& p : payloads) {
    SCOPED_TRACE(p.size());
    auto frame = serial::BuildFrame(p);
    // Nine is the five-letter tag plus four digits. A mismatch must end the test here, because the
    // lines below read the payload from offset 9.
    ASSERT_EQ(p.size() + 9, frame.size());
    EXPECT_EQ(FrameHeader(p.size()), std::string(frame.data(), 9));
    EXPECT_EQ(p, std::string(frame.data() + 9, p.size()));
  }
}

TEST(FrameFormatTest, LengthFieldIsReadLeniently) {
  struct Case {
    std::string field;
    std::int32_t value;
  };
  // A character that is no hex digit adds nothing and does not end the reading: 00G1 gives 1,
  // where stopping at the G would give 0.
  const Case cases[] = {
      {"005A", 90},      {"00a0", 160},       {"0 1A", 26},        {"00G1", 1},
      {"FFFF", 65535},   {"ffff", 65535},     {"0000", 0},         {"    ", 0},
      {"zzzz", 0},       {"1000", 4096},      {"aBcD", 0xABCD},    {std::string("\0\0\0\x01", 4), 0},
      {"-001", 1},       {"0x10", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(c.value, LengthFieldValue(c.field.data()));
  }
}

TEST(FrameFormatTest, TagIsFoundAmongAllBytesIncludingZeros) {
  struct Case {
    std::string bytes;
    std::size_t expected;  // npos stands for "not found" (the count)
  };
  const std::size_t none = std::string::npos;
  // A byte that breaks one match may begin the next: in MMORVA the second M does, so the tag is
  // found at 1.
  const Case cases[] = {
      {"MORVA", 0},
      {"xxMORVA0001a", 2},
      {std::string("\0\0MORVA", 7), 2},  // a zero byte does not end the search
      {std::string("ab\0cMORVA0000", 13), 4},
      {"MMORVA", 1},
      {"MORV", none},
      {"morva", none},
      {"MORXAMORVA", 5},
      {"", none},
      {"xxxxMORV", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::size_t found = FindTag(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.expected == none ? c.bytes.size() : c.expected, found);
  }
}

TEST(FrameFormatTest, PartialTagAtTheEndIsMeasured) {
  struct Case {
    std::string bytes;
    std::size_t kept;
  };
  // Only an incomplete tag at the very end counts: a whole MORVA gives 0, and MOMO gives 2 because
  // its first MO is followed by another M.
  const Case cases[] = {
      {"noiseM", 1}, {"noiseMO", 2}, {"noiseMOR", 3}, {"noiseMORV", 4}, {"noiseMORVA", 0},
      {"noise", 0},  {"MORX", 0},    {"M", 1},        {"", 0},          {"MOMO", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.kept, PartialTagAtEnd(c.bytes.data(), c.bytes.size()));
  }
}

}  // namespace
