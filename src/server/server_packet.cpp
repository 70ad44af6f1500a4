// Packets of the local client connection and the client-data reports.
#include "server/server_packet.h"

#include <algorithm>

namespace server {

std::uint8_t PacketChecksum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum & 0xFF);
}

std::vector<std::uint8_t> BuildRelayPacket(const hid::HidReport& report) {
  const std::size_t n = hid::ClampPayloadLength(report[3]);
  std::vector<std::uint8_t> packet(n + 5);
  packet[0] = kPacketMark;
  packet[1] = kPacketMark;
  packet[2] = kTypeRelay;
  packet[3] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) packet[4 + i] = report[5 + i];
  packet[4 + n] = PacketChecksum(packet.data() + 2, n + 2);
  return packet;
}

std::uint16_t ScaleCoordinate(std::uint16_t value, std::int32_t extent) {
  if (extent <= 0) return 0;
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(value) * kCoordinateScale) /
                                    static_cast<std::uint32_t>(extent));
}

std::vector<hid::HidReport> BuildMorvaReports(const std::uint8_t* data, std::int32_t length, int kind,
                                              std::int32_t width, std::int32_t height) {
  std::vector<hid::HidReport> reports;
  if (length <= 0) return reports;
  const auto size = static_cast<std::size_t>(length);
  const std::size_t count = size / kChunkData + (size % kChunkData != 0 ? 1 : 0);
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    const std::size_t bytes = last ? size - kChunkData * (count - 1) : kChunkData;
    // The last chunk converts (bytes + 3) / 8 groups, one more than it holds
    // whole when 53 to 55 bytes remain: that group's missing bytes read as 0
    // rather than from past the client's data.
    const std::size_t groups = last ? std::min<std::size_t>((bytes + 3) / kGroupSize, 7) : 7;
    std::uint8_t chunk[kChunkData] = {};
    std::copy(data + kChunkData * i, data + kChunkData * i + bytes, chunk);

    hid::HidReport r = hid::MakeReport({0xF1, 0x55, 0x00, static_cast<std::uint8_t>(last ? bytes + 3 : kChunkData),
                                        static_cast<std::uint8_t>(kind == 0 ? 0xC5 : 0xC4),
                                        static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(i)});
    for (std::size_t k = 0; k < groups * 4; ++k) {
      const auto value = static_cast<std::uint16_t>(chunk[2 * k] | (chunk[2 * k + 1] << 8));
      // x1, y1, x2, y2: even words are x, odd words y.
      const std::uint16_t scaled = ScaleCoordinate(value, k % 2 == 0 ? width : height);
      r[7 + 2 * k] = static_cast<std::uint8_t>(scaled & 0xFF);
      r[8 + 2 * k] = static_cast<std::uint8_t>(scaled >> 8);
    }
    reports.push_back(r);
  }
  return reports;
}

}  // namespace server
