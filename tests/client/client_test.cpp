// varnel-client's packets, its reading of the service's stream, the texts it
// shows and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/client_options.h"
#include "client/client_packets.h"

namespace {

using client::Bytes;

TEST(ClientPacketTest, DataAndAcknowledgementBytes) {
  // One group (960, 540, 1919, 1079): kind 0, 8 bytes little-endian, the sum of type, length and payload.
  const Bytes one = {0xA5, 0xA5, 0x00, 0x09, 0x00, 0xC0, 0x03, 0x1C, 0x02, 0x7F, 0x07, 0x37, 0x04, 0xAB};
  EXPECT_EQ(one, client::DataPacket({{960, 540, 1919, 1079}}, false));
  const Bytes special = client::DataPacket({{1, 2, 3, 4}, {5, 6, 7, 8}}, true);
  ASSERT_EQ(22u, special.size());
  EXPECT_EQ(17, special[3]);
  EXPECT_EQ(1, special[4]);
  unsigned sum = 0;
  for (std::size_t i = 2; i + 1 < special.size(); ++i) sum += special[i];
  EXPECT_EQ(sum % 256, special.back());
  // The same bytes the service answers with, in the other direction.
  EXPECT_EQ((Bytes{0xA5, 0xA5, 0xFF, 0x02, 0x01, 0x01, 0x03}), client::AckPacket(0x01, true));
  EXPECT_EQ((Bytes{0xA5, 0xA5, 0xFF, 0x02, 0x01, 0x00, 0x02}), client::AckPacket(0x01, false));
}

TEST(ClientPacketTest, WhatAReceivedPacketIsShownAs) {
  struct Case {
    Bytes packet;
    const char* shown;
    bool accepted;
  };
  const Case cases[] = {
      {{0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02}, "acknowledgement of type 00: accepted", true},
      {{0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x00, 0x01}, "acknowledgement of type 00: rejected", false},
      {{0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x07, 0x08}, "acknowledgement of type 00: status 7", false},
      {{0xA5, 0xA5, 0x01, 0x03, 0x70, 0x0A, 0xFF, 0x7D}, "relay data, 3 bytes: 70 0a ff", false},
      {{0xA5, 0xA5, 0x01, 0x01, 0x70, 0x00}, "relay data, 1 bytes: 70 (checksum BAD)", false},
      {{0xA5, 0xA5, 0x07, 0x00, 0x07}, "packet type 07: a5 a5 07 00 07", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, client::Describe(c.packet));
    EXPECT_EQ(c.accepted, client::IsAccepted(c.packet));
  }
}

TEST(ClientPacketTest, TheStreamGivesWholePacketsAtEveryChunking) {
  // Noise, an acknowledgement, a lone A5 of noise, a relay packet.
  const Bytes stream = {0x00, 0x13, 0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02, 0xA5, 0x42,
                        0xA5, 0xA5, 0x01, 0x02, 0x70, 0x01, 0x74};
  const std::vector<Bytes> expected = {{0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02},
                                       {0xA5, 0xA5, 0x01, 0x02, 0x70, 0x01, 0x74}};
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    client::PacketSplitter splitter;
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      splitter.Append(stream.data() + at, std::min(chunk, stream.size() - at));
      while (auto p = splitter.Next()) got.push_back(*p);
    }
    EXPECT_EQ(expected, got);
  }
}

TEST(ClientOptionsTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"send", "1,2,3,4"}, true},
      {{"--port", "9091", "send", "--special", "1,2,3,4", "65535,0,0,0"}, true},
      {{"send"}, false},
      {{"send", "1,2,3"}, false},
      {{"send", "1,2,3,65536"}, false},
      {{"send", "1,2,3,-4"}, false},
      {{"send", "1,,3,4"}, false},
      {{"listen", "--reject", "2", "--count", "3", "--duration", "1.5"}, true},
      {{"listen", "extra"}, false},
      {{"listen", "--count"}, false},
      {{"raw", "a5a5", "ff 02", "00"}, true},
      {{"raw", "a5a"}, false},
      {{"raw", "zz"}, false},
      {{"--timeout", "x", "raw", "00"}, false},
      {{"frobnicate"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto parsed = client::ParseOptions(c.args);
    EXPECT_EQ(c.ok, parsed.options.has_value()) << parsed.error;
    EXPECT_EQ(c.ok, parsed.error.empty());
  }
  const auto send = client::ParseOptions({"--host", "127.0.0.2", "--port", "9091", "send", "--special", "1,2,3,4"});
  ASSERT_TRUE(send.options);
  EXPECT_EQ("127.0.0.2", send.options->host);
  EXPECT_EQ(9091, send.options->port);
  EXPECT_TRUE(send.options->special);
  EXPECT_EQ((std::vector<client::Group>{{1, 2, 3, 4}}), send.options->groups);
  const auto raw = client::ParseOptions({"raw", "a5a5", "ff 02", "00"});
  ASSERT_TRUE(raw.options);
  EXPECT_EQ((Bytes{0xA5, 0xA5, 0xFF, 0x02, 0x00}), raw.options->raw);
  const auto listen = client::ParseOptions({"listen", "--reject", "2", "--count", "3", "--duration", "1.5"});
  ASSERT_TRUE(listen.options);
  EXPECT_EQ(2, listen.options->reject);
  EXPECT_EQ(3, *listen.options->count);
  EXPECT_DOUBLE_EQ(1.5, *listen.options->duration);
}

}  // namespace
