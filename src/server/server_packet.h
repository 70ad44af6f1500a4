// The local client connection's packets (A5 A5, type, length, payload,
// checksum) and the TV-command-channel reports that client data becomes.
// Pure functions over bytes; called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hid/hid_report.h"

namespace server {

inline constexpr std::uint8_t kPacketMark = 0xA5;
inline constexpr std::uint8_t kTypeData = 0x00;
inline constexpr std::uint8_t kTypeRelay = 0x01;
inline constexpr std::uint8_t kTypeAck = 0xFF;
inline constexpr std::size_t kHeaderSize = 4;  // A5 A5 type length

// Answers to a client's data packet.
inline constexpr std::array<std::uint8_t, 7> kAckAccepted = {0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02};
inline constexpr std::array<std::uint8_t, 7> kAckRejected = {0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x00, 0x01};

// Client data in a report: 56 bytes (7 groups of 8) behind a 7-byte head.
inline constexpr std::size_t kChunkData = 56;
inline constexpr std::size_t kGroupSize = 8;
inline constexpr std::uint32_t kCoordinateScale = 32768;

// Sum of the bytes modulo 256.
std::uint8_t PacketChecksum(const std::uint8_t* bytes, std::size_t count);

// The relay packet of a 0x70 report: A5 A5 01 n, report bytes 5 to 4 + n, and
// the checksum of type, length and payload. n is the report's byte 3, cut to
// the 59 bytes that follow byte 4 (a larger value would reach past the report).
std::vector<std::uint8_t> BuildRelayPacket(const hid::HidReport& report);

// A coordinate scaled to the mainboard's range: value * 32768 / extent,
// truncated, kept to its low 16 bits. 0 when the extent is not positive.
std::uint16_t ScaleCoordinate(std::uint16_t value, std::int32_t extent);

// The reports of one transfer of client data (kind 0 normal, 1 special) for
// a screen of width x height: F1 55 00, chunk length, C5 or C4, count, index,
// up to seven scaled groups. Empty for a length of 0 or less.
std::vector<hid::HidReport> BuildMorvaReports(const std::uint8_t* data, std::int32_t length, int kind,
                                              std::int32_t width, std::int32_t height);

}  // namespace server
