// The packets a PC-side client of the local server sends and reads (the
// encoding of server/server_packet.h), the stream split into packets, and
// the texts the client shows for them. Plain functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client {

using Bytes = std::vector<std::uint8_t>;

// One data group in pixels: x1, y1, x2, y2.
using Group = std::array<std::uint16_t, 4>;

// A5 A5, type, length, payload, checksum. The payload is at most 255 bytes.
Bytes Packet(std::uint8_t type, const Bytes& payload);

// A data packet: the kind byte (0 normal, 1 special), then each group's
// four coordinates as 16-bit little-endian values.
Bytes DataPacket(const std::vector<Group>& groups, bool special);

// An acknowledgement of a packet of `ackedType`: accepted or rejected.
Bytes AckPacket(std::uint8_t ackedType, bool accepted);

// "X1,Y1,X2,Y2" with each value 0 to 65535; none when the text is not that.
std::optional<Group> ParseGroup(const std::string& text);

// Hexadecimal digits, spaces allowed between bytes ("a5a5 00"); none when a
// digit is missing or not hexadecimal.
std::optional<Bytes> ParseHex(const std::string& text);

// Lower-case hex of the bytes, one space between bytes.
std::string HexText(const Bytes& bytes);

// What a received packet is, as the client shows it: "acknowledgement of
// type 00: accepted", "relay data, 3 bytes: 01 02 03" (with " (checksum
// BAD)" when its checksum is wrong), or "packet type XX: <all its bytes>".
std::string Describe(const Bytes& packet);

// True when the packet acknowledges with status 1 (accepted).
bool IsAccepted(const Bytes& packet);

// The byte stream from the service taken apart into packets: bytes before
// an A5 A5 are dropped; a packet is given once all its bytes have come.
class PacketSplitter {
 public:
  void Append(const std::uint8_t* data, std::size_t count);
  std::optional<Bytes> Next();

 private:
  Bytes held_;
};

}  // namespace client
