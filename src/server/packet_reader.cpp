// The local client connection's packets, taken from the byte stream.
#include "server/packet_reader.h"

#include <algorithm>

#include "server/server_packet.h"

namespace server {

namespace {

constexpr std::size_t kAckSize = kHeaderSize + 3;  // type, status, checksum

std::size_t DataSize(const std::vector<std::uint8_t>& b) { return kHeaderSize + b[3] + 1; }

}  // namespace

void PacketReader::Append(const std::uint8_t* data, std::size_t count) {
  buffer_.insert(buffer_.end(), data, data + count);
}

PacketReader::Item PacketReader::Take(Kind kind, std::size_t count) {
  count = std::min(count, buffer_.size());
  Item item{kind, std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count))};
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  if (kind != Kind::DataHeader) headerReported_ = false;
  return item;
}

std::size_t PacketReader::Wanted() const {
  if (buffer_.empty()) return 0;
  if (buffer_.size() < 2) return 2;
  if (buffer_.size() < kHeaderSize) return kHeaderSize;
  if (buffer_[2] == kTypeAck && buffer_[3] == 2) return kAckSize;
  if (buffer_[2] == kTypeData) return DataSize(buffer_);
  return kHeaderSize;
}

PacketReader::Item PacketReader::Next() {
  if (buffer_.empty()) return {};
  // Resynchronise byte by byte: drop bytes until the stream starts with A5 A5.
  if (buffer_[0] != kPacketMark || (buffer_.size() >= 2 && buffer_[1] != kPacketMark)) {
    std::size_t drop = 1;
    while (drop < buffer_.size() && buffer_[drop] != kPacketMark) ++drop;
    return Take(Kind::Skipped, drop);
  }
  if (buffer_.size() < kHeaderSize) return {};
  switch (buffer_[2]) {
    case kTypeAck:
      if (buffer_[3] != 2) return Take(Kind::AckOtherLength, kHeaderSize);
      if (buffer_.size() < kAckSize) return {};
      return Take(Kind::Ack, kAckSize);
    case kTypeData: {
      if (!headerReported_) {
        headerReported_ = true;
        return Item{Kind::DataHeader, std::vector<std::uint8_t>(buffer_.begin(), buffer_.begin() + kHeaderSize)};
      }
      const std::size_t total = DataSize(buffer_);
      if (buffer_.size() < total) return {};
      const bool sound = PacketChecksum(buffer_.data() + 2, total - 3) == buffer_[total - 1];
      return Take(sound ? Kind::Data : Kind::BadChecksum, total);
    }
    default:
      // No packet of the clients has this type: A5 A5 was not the start of
      // one (A5 A5 A5 ...), so the search goes on from the next byte.
      return Take(Kind::Skipped, 1);
  }
}

PacketReader::Item PacketReader::Expire() {
  if (buffer_.empty()) return {};
  Kind kind = Kind::HeaderCutShort;
  if (buffer_.size() >= kHeaderSize && buffer_[0] == kPacketMark && buffer_[1] == kPacketMark) {
    if (buffer_[2] == kTypeAck && buffer_[3] == 2) kind = Kind::AckCutShort;
    if (buffer_[2] == kTypeData) kind = Kind::DataCutShort;
  }
  return Take(kind, buffer_.size());
}

}  // namespace server
