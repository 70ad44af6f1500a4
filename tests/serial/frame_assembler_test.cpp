// Reassembly of received frames: every way a stream can be cut into reads,
// noise, bad length fields, several frames in one read and oversized frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "serial/frame_assembler.h"
#include "serial/frame_format.h"
#include "support/captured_log.h"
#include "support/serial_frame.h"
#include "support/test_pc.h"

namespace {

using serial::FrameAssembler;
using testing_support::CapturedLog;
using testing_support::Frame;
using testing_support::TestPc;

// Records every payload handed on; answers with `result`, and says whether
// the payload parsed as the service's dispatcher does (the JSON reader, up to
// the terminating zero).
struct Recorder {
  std::vector<std::string> payloads;
  bool result = true;
  bool terminated = true;  // every payload arrived zero-terminated

  FrameAssembler::Dispatch Dispatch() {
    return [this](const char* text, std::int32_t length) {
      payloads.emplace_back(text, static_cast<std::size_t>(length));
      if (text[length] != '\0') terminated = false;
      Json::Value root;
      std::string errors;
      const bool parsed = core::ParseWithCharReader(text, text + std::strlen(text), root, errors);
      return FrameAssembler::DispatchResult(result, parsed);
    };
  }
};

// A header declaring `length` payload bytes, whatever follows it.
std::string Header(std::size_t length) { return serial::FrameHeader(length); }

// Feeds the stream in pieces of the given sizes (the last piece takes the rest).
void FeedInPieces(FrameAssembler& a, const std::string& stream, const std::vector<std::size_t>& sizes) {
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    if (at >= stream.size()) break;
    std::size_t n = std::min(size, stream.size() - at);
    if (n == 0) continue;
    a.Feed(stream.data() + at, static_cast<std::int32_t>(n));
    at += n;
  }
  if (at < stream.size()) a.Feed(stream.data() + at, static_cast<std::int32_t>(stream.size() - at));
}

class FrameAssemblerTest : public ::testing::Test {
 protected:
  TestPc pc;
  CapturedLog log;
};

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<std::string> payloads;
};

std::vector<StreamCase> Streams() {
  const std::string a = "{\"commandType\":\"AppReply\"}";
  const std::string b = "{\"commandItem\":\"UPDATE_MONITOR_INTERVAL\",\"commandText\":\"4\",\"commandType\":\"pcControl\"}";
  const std::string c = "{}";
  // A message cut short, and a header whose length covers it, the next frame
  // and the beginning of the one after.
  const std::string cut = R"({"commandType":"pcControl",)";
  const std::size_t cover = cut.size() + Frame(c).size() + 5;
  const std::string cutStream = Header(cover) + cut + Frame(c) + Frame(a);
  std::string orders;
  std::vector<std::string> manyB;
  for (int i = 0; i < 30; ++i) {
    orders += Frame(b);
    manyB.push_back(b);
  }
  return {
      {"three frames back to back", Frame(a) + Frame(b) + Frame(c), {a, b, c}},
      {"garbage before and between tags", "junkMOR" + Frame(a) + "MOxx\r\n" + Frame(b) + "zz" + Frame(c), {a, b, c}},
      {"length 0000 between frames", Frame(a) + "MORVA0000" + Frame(b), {a, b}},
      {"more garbage than is held", std::string(150, '#') + Frame(a) + std::string(130, 'q') + Frame(b), {a, b}},
      {"zero bytes before a tag", std::string("\0\0\0", 3) + Frame(a) + std::string(5, '\0') + Frame(c), {a, c}},
      {"lower-case length digits", "MORVA000a{\"k\":\"12\"}" + Frame(c), {"{\"k\":\"12\"}", c}},
      {"length with a space", "MORVA 002{}" + Frame(c), {"{}", c}},
      {"payload holding a tag", Frame(R"({"t":"MORVA0003abc"})") + Frame(c), {R"({"t":"MORVA0003abc"})", c}},
      {"payload holding a whole frame, parsed", Frame("{\"t\":\"" + Frame(c) + "\"}") + Frame(a),
       {"{\"t\":\"" + Frame(c) + "\"}", a}},
      {"payload with zero bytes", Frame(std::string("{}\0b", 4)) + Frame(c), {std::string("{}\0b", 4), c}},
      {"payload after white space", Frame(" \r\n\t" + a) + Frame(c), {" \r\n\t" + a, c}},
      // Noise that holds a header: the byte after it is no "{", so the frames
      // behind it are found rather than swallowed by its length.
      {"stray header before frames", Header(0x04D2) + "noise" + Frame(a) + Frame(b), {a, b}},
      {"stray header, white space, then noise", Header(0xFF00) + " \r\n x" + Frame(a), {a}},
      {"stray header right before a tag", Header(0x0010) + Frame(a) + Frame(c), {a, c}},
      {"stray header in long noise", std::string(120, '#') + Header(0x00FF) + std::string(50, '#') + Frame(a), {a}},
      {"stray header before many orders", Header(0xFFF0) + "," + orders, manyB},
      {"two stray headers in a row", Header(0x0100) + Header(0x0200) + "x" + Frame(c), {c}},
      // A payload that does not parse is searched for the frames it held.
      {"cut message holding frames", cutStream, {cutStream.substr(9, cover), c, a}},
      {"unparsed payload holding a frame", Frame("{" + Frame(b)) + Frame(c), {"{" + Frame(b), b, c}},
  };
}

TEST_F(FrameAssemblerTest, EveryChunkingDeliversTheSameMessages) {
  for (const auto& sc : Streams()) {
    SCOPED_TRACE(sc.name);
    const std::string& s = sc.stream;
    {
      SCOPED_TRACE("whole stream in one read");
      Recorder r;
      FrameAssembler a(r.Dispatch());
      a.Feed(s.data(), static_cast<std::int32_t>(s.size()));
      EXPECT_EQ(sc.payloads, r.payloads);
      EXPECT_TRUE(r.terminated);
      EXPECT_EQ(0, a.fill());
    }
    for (std::size_t cut = 1; cut < s.size(); ++cut) {
      SCOPED_TRACE("split at byte " + std::to_string(cut));
      Recorder r;
      FrameAssembler a(r.Dispatch());
      FeedInPieces(a, s, {cut});
      ASSERT_EQ(sc.payloads, r.payloads);
      ASSERT_EQ(0, a.fill());
    }
    {
      SCOPED_TRACE("one byte at a time");
      Recorder r;
      FrameAssembler a(r.Dispatch());
      FeedInPieces(a, s, std::vector<std::size_t>(s.size(), 1));
      EXPECT_EQ(sc.payloads, r.payloads);
      EXPECT_TRUE(r.terminated);
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("random pieces, seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      std::uniform_int_distribution<std::size_t> size(1, 40);
      std::vector<std::size_t> sizes;
      for (std::size_t total = 0; total < s.size(); total += sizes.back()) sizes.push_back(size(rng));
      Recorder r;
      FrameAssembler a(r.Dispatch());
      FeedInPieces(a, s, sizes);
      ASSERT_EQ(sc.payloads, r.payloads);
    }
  }
}

TEST_F(FrameAssemblerTest, FeedReportsWhetherAFrameOfThisCallWasHandled) {
  struct Step {
    std::string bytes;
    bool dispatcherSays;
    bool expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"no tag", {{"hello", true, false}}},
      {"header incomplete", {{"MORVA00", true, false}, {"02{}", true, true}}},
      {"payload incomplete", {{"MORVA0007{\"a\"", true, false}, {":1}", true, true}}},
      {"dispatcher refuses", {{Frame("{}"), false, false}}},
      {"two frames, second handled", {{Frame("{}") + Frame("{ }"), true, true}}},
      {"zero length", {{"MORVA0000", true, false}}},
      {"stray header", {{"MORVA0009x", true, false}}},
      {"handled frame then an incomplete one", {{Frame("{}") + "MORVA0002{", true, true}, {"}", true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    FrameAssembler a(r.Dispatch());
    for (const auto& step : c.steps) {
      r.result = step.dispatcherSays;
      EXPECT_EQ(step.expected, a.Feed(step.bytes.data(), static_cast<std::int32_t>(step.bytes.size())));
    }
  }
  Recorder r;
  FrameAssembler a(r.Dispatch());
  EXPECT_FALSE(a.Feed(nullptr, 5));
  EXPECT_FALSE(a.Feed("MORVA0001x", 0));
  EXPECT_TRUE(r.payloads.empty());
}

TEST_F(FrameAssemblerTest, NoiseIsHeldUpToOneHundredBytesThenDropped) {
  struct Case {
    std::string noise;
    std::int32_t fillAfter;
  };
  const Case cases[] = {
      {std::string(100, 'n'), 100},
      {std::string(101, 'n'), 0},
      {std::string(98, 'n') + "MOR", 3},   // a tag's beginning survives the discard
      {std::string(97, 'n') + "MORV", 4},
      {std::string(4096, 'n'), 0},
      {std::string(65536, 'n'), 0},  // a whole buffer of noise in one read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noise.size());
    log.Clear();
    Recorder r;
    FrameAssembler a(r.Dispatch());
    EXPECT_FALSE(a.Feed(c.noise.data(), static_cast<std::int32_t>(c.noise.size())));
    EXPECT_EQ(c.fillAfter, a.fill());
    EXPECT_EQ(std::vector<std::string>{"not find header return _devideBagCurLen:" + std::to_string(c.fillAfter)},
              log.Messages());
    // Whatever was held, a frame that follows is found.
    const std::string rest = c.fillAfter == 3 ? std::string("VA0002{}") : c.fillAfter == 4 ? "A0002{}" : Frame("{}");
    EXPECT_TRUE(a.Feed(rest.data(), static_cast<std::int32_t>(rest.size())));
    EXPECT_EQ(std::vector<std::string>{"{}"}, r.payloads);
  }
}

TEST_F(FrameAssemblerTest, StrayHeaderIsDroppedWithOneLineAsSoonAsItsPayloadBegins) {
  const std::string frame = Frame(R"({"commandType":"AppReply"})");
  for (const std::string gap : {"", " ", "\r\n\t "}) {
    SCOPED_TRACE("white space after the header: " + std::to_string(gap.size()));
    log.Clear();
    Recorder r;
    FrameAssembler a(r.Dispatch());
    // One byte at a time: the header is given up at its first payload byte
    // that is not white space, not after the 0x8000 bytes it declares.
    const std::string stray = Header(0x8000) + gap + "#";
    for (char ch : stray) EXPECT_FALSE(a.Feed(&ch, 1));
    EXPECT_EQ(1, log.Count("false frame header, length 32768: the payload does not begin with {, searching on after "
                           "its tag"));
    EXPECT_LE(a.fill(), static_cast<std::int32_t>(stray.size() - 5));
    EXPECT_TRUE(a.Feed(frame.data(), static_cast<std::int32_t>(frame.size())));
    EXPECT_EQ(std::vector<std::string>{R"({"commandType":"AppReply"})"}, r.payloads);
  }
}

TEST_F(FrameAssemblerTest, ZeroLengthDropsOnlyItsHeader) {
  Recorder r;
  FrameAssembler a(r.Dispatch());
  const std::string s = "MORVA0000" + Frame(R"({"after":1})");
  EXPECT_TRUE(a.Feed(s.data(), static_cast<std::int32_t>(s.size())));
  EXPECT_EQ(std::vector<std::string>{R"({"after":1})"}, r.payloads);
  EXPECT_TRUE(log.Contains("CalculateLength return datalen:0"));
}

TEST_F(FrameAssemblerTest, LengthBeyondTheBufferIsDiscardedNotWaitedFor) {
  // 0xFFF8 = 65,528: with its 9 header bytes one more than the buffer holds.
  Recorder r;
  FrameAssembler a(r.Dispatch());
  const std::string s = "MORVAFFF8" + std::string(20, '{') + Frame(R"({"next":1})");
  EXPECT_TRUE(a.Feed(s.data(), static_cast<std::int32_t>(s.size())));
  EXPECT_EQ(std::vector<std::string>{R"({"next":1})"}, r.payloads);
  EXPECT_TRUE(log.Contains("frame length 65528 does not fit the receive buffer, header discarded"));
  EXPECT_LE(a.fill(), static_cast<std::int32_t>(FrameAssembler::kCapacity));
}

TEST_F(FrameAssemblerTest, LargestFrameFitsWhateverTheReadSizes) {
  // 65,527 bytes, length FFF7.
  const std::string big = "{\"b\":\"" + std::string(FrameAssembler::kCapacity - 9 - 8, 'B') + "\"}";
  const std::string tail = R"({"tail":1})";
  const std::string end = R"({"end":1})";
  const std::string stream = Frame(big) + Frame(tail) + Frame(big) + Frame(end);
  const std::vector<std::string> expected{big, tail, big, end};
  const std::size_t readSizes[] = {4096, 1, 65536, 100000, 1000003};
  for (std::size_t size : readSizes) {
    SCOPED_TRACE(size);
    Recorder r;
    FrameAssembler a(r.Dispatch());
    for (std::size_t at = 0; at < stream.size(); at += size) {
      const std::size_t n = std::min(size, stream.size() - at);
      a.Feed(stream.data() + at, static_cast<std::int32_t>(n));
      ASSERT_LE(a.fill(), static_cast<std::int32_t>(FrameAssembler::kCapacity));
    }
    EXPECT_EQ(expected, r.payloads);
    EXPECT_EQ(0, a.fill());
  }
}

TEST_F(FrameAssemblerTest, ThrowingDispatcherConsumesTheFrame) {
  std::vector<std::string> seen;
  FrameAssembler a([&seen](const char* text, std::int32_t length) -> bool {
    seen.emplace_back(text, static_cast<std::size_t>(length));
    if (seen.size() == 1) throw std::runtime_error("boom");
    return true;
  });
  const std::string s = Frame(R"({"a":1})") + Frame(R"({"b":2})");
  EXPECT_TRUE(a.Feed(s.data(), static_cast<std::int32_t>(s.size())));
  EXPECT_EQ((std::vector<std::string>{R"({"a":1})", R"({"b":2})"}), seen);
  EXPECT_TRUE(log.Contains("dispatch of a 7-byte frame failed: boom"));
}

}  // namespace
