#include "client/client_packets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "server/server_packet.h"

namespace client {

Bytes Packet(std::uint8_t type, const Bytes& payload) {
  Bytes raw(server::kHeaderSize + payload.size() + 1);
  raw[0] = raw[1] = server::kPacketMark;
  raw[2] = type;
  raw[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), raw.begin() + server::kHeaderSize);
  raw.back() = server::PacketChecksum(raw.data() + 2, raw.size() - 3);
  return raw;
}

Bytes DataPacket(const std::vector<Group>& groups, bool special) {
  Bytes payload = {static_cast<std::uint8_t>(special ? 1 : 0)};
  for (const auto& group : groups) {
    for (std::uint16_t v : group) {
      payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
      payload.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return Packet(server::kTypeData, payload);
}

Bytes AckPacket(std::uint8_t ackedType, bool accepted) {
  return Packet(server::kTypeAck, {ackedType, static_cast<std::uint8_t>(accepted ? 1 : 0)});
}

std::optional<Group> ParseGroup(const std::string& text) {
  Group group{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const std::size_t end = i + 1 < group.size() ? text.find(',', at) : text.size();
    if (end == std::string::npos || end == at || end - at > 5) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t k = at; k < end; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(text[k] - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    group[i] = static_cast<std::uint16_t>(value);
    at = end + 1;
  }
  return group;
}

std::optional<Bytes> ParseHex(const std::string& text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ') {
      if (high >= 0) return std::nullopt;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::string HexText(const Bytes& bytes) {
  std::string text;
  char two[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i > 0) text += ' ';
    text += two;
  }
  return text;
}

std::string Describe(const Bytes& packet) {
  char head[64];
  const std::uint8_t type = packet[2];
  const Bytes payload(packet.begin() + 4, packet.end() - 1);
  if (type == server::kTypeAck && payload.size() == 2) {
    std::string what = payload[1] == 1 ? "accepted" : payload[1] == 0 ? "rejected" : "status " + std::to_string(payload[1]);
    std::snprintf(head, sizeof head, "acknowledgement of type %02X: ", payload[0]);
    return head + what;
  }
  if (type == server::kTypeRelay) {
    const bool good = server::PacketChecksum(packet.data() + 2, packet.size() - 3) == packet.back();
    std::snprintf(head, sizeof head, "relay data, %zu bytes: ", payload.size());
    return head + HexText(payload) + (good ? "" : " (checksum BAD)");
  }
  std::snprintf(head, sizeof head, "packet type %02X: ", type);
  return head + HexText(packet);
}

bool IsAccepted(const Bytes& packet) {
  return packet.size() == 7 && packet[2] == server::kTypeAck && packet[5] == 1;
}

void PacketSplitter::Append(const std::uint8_t* data, std::size_t count) { held_.insert(held_.end(), data, data + count); }

std::optional<Bytes> PacketSplitter::Next() {
  // Drop everything before the first A5 A5 (a lone A5 at the end may begin one).
  std::size_t start = 0;
  while (start < held_.size() &&
         !(held_[start] == server::kPacketMark &&
           (start + 1 == held_.size() || held_[start + 1] == server::kPacketMark)))
    ++start;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start));
  if (held_.size() < server::kHeaderSize) return std::nullopt;
  const std::size_t total = server::kHeaderSize + held_[3] + 1;
  if (held_.size() < total) return std::nullopt;
  Bytes packet(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(total));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(total));
  return packet;
}

}  // namespace client
