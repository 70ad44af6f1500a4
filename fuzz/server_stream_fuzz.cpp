// A local client's bytes, in pieces of any size and with waits that run out
// between them, through the connection's packet reader, and the data packets
// it passes on through the conversion into TV-channel reports. Checks what
// the reader promises: every byte is taken once (by an item or still held),
// no more than one whole packet is held, the items are what they say they
// are, and without waits running out the pieces make the same packets as the
// stream in one piece.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/packet_reader.h"
#include "server/server_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = server::PacketReader::Kind;
using Item = server::PacketReader::Item;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::size_t kLongestPacket = server::kHeaderSize + 255 + 1;

void CheckItem(const Item& item) {
  const Bytes& b = item.bytes;
  switch (item.kind) {
    case Kind::Nothing: Check(b.empty()); break;
    case Kind::Skipped: Check(!b.empty()); break;
    case Kind::DataHeader: Check(b.size() == server::kHeaderSize && b[2] == server::kTypeData); break;
    case Kind::Data:
    case Kind::BadChecksum: {
      Check(b.size() >= 5 && b[0] == 0xA5 && b[1] == 0xA5 && b[2] == server::kTypeData);
      Check(b.size() == server::kHeaderSize + b[3] + 1u);
      const bool sound = server::PacketChecksum(b.data() + 2, b.size() - 3) == b.back();
      Check(sound == (item.kind == Kind::Data));
      break;
    }
    case Kind::Ack: Check(b.size() == 7 && b[2] == server::kTypeAck && b[3] == 2); break;
    case Kind::AckOtherLength: Check(b.size() == 4 && b[2] == server::kTypeAck && b[3] != 2); break;
    case Kind::HeaderCutShort: Check(!b.empty() && b.size() < server::kHeaderSize + 1); break;
    case Kind::AckCutShort: Check(b.size() >= server::kHeaderSize && b.size() < 7); break;
    case Kind::DataCutShort: Check(b.size() >= server::kHeaderSize && b.size() < kLongestPacket); break;
  }
}

// What the connection thread does with a data packet's payload.
void Convert(const Item& item, std::int32_t width, std::int32_t height) {
  const Bytes& b = item.bytes;
  const std::size_t n = b[3];
  if (n == 0 || (b[4] != 0 && b[4] != 1)) return;
  const auto length = static_cast<std::int32_t>(n - 1);
  const auto reports = server::BuildMorvaReports(b.data() + 5, length, b[4], width, height);
  const std::size_t chunks = (n - 1 + server::kChunkData - 1) / server::kChunkData;
  Check(reports.size() == chunks);
  for (const auto& r : reports) Check(r[0] == 0xF1 && r[1] == 0x55 && (r[4] == 0xC5 || r[4] == 0xC4));
}

// Skipped runs are cut where the held bytes end, so they are compared whole.
void Record(std::vector<Item>& items, const Item& item) {
  if (item.kind == Kind::Skipped && !items.empty() && items.back().kind == Kind::Skipped) {
    items.back().bytes.insert(items.back().bytes.end(), item.bytes.begin(), item.bytes.end());
  } else {
    items.push_back(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto width = input.ConsumeIntegralInRange<std::int32_t>(-1, 8192);
  const auto height = input.ConsumeIntegralInRange<std::int32_t>(-1, 8192);
  server::PacketReader reader;
  std::vector<Item> items;
  Bytes stream;
  std::size_t taken = 0;
  bool expired = false;
  auto take = [&](const Item& item) {
    CheckItem(item);
    if (item.kind != Kind::DataHeader) taken += item.bytes.size();
    if (item.kind == Kind::Data) Convert(item, width, height);
    Record(items, item);
  };
  while (input.remaining_bytes() > 0) {
    // A piece as one receive hands it on (up to 512 bytes), or a wait that ran out.
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 512);
    if (count == 0) {
      const Item item = reader.Expire();
      if (item.kind != Kind::Nothing) {
        expired = true;
        take(item);
      }
      Check(reader.Held() == 0 && reader.Wanted() == 0);
      continue;
    }
    const Bytes piece = input.ConsumeBytes<std::uint8_t>(count);
    reader.Append(piece.data(), piece.size());
    stream.insert(stream.end(), piece.begin(), piece.end());
    for (Item item = reader.Next(); item.kind != Kind::Nothing; item = reader.Next()) take(item);
    Check(reader.Held() <= kLongestPacket);
    Check(reader.Held() == 0 || reader.Wanted() > reader.Held());
    Check(taken + reader.Held() == stream.size());
  }
  if (!expired) {
    server::PacketReader whole;
    whole.Append(stream.data(), stream.size());
    std::vector<Item> once;
    for (Item item = whole.Next(); item.kind != Kind::Nothing; item = whole.Next()) Record(once, item);
    Check(once.size() == items.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
      Check(once[i].kind == items[i].kind && once[i].bytes == items[i].bytes);
    }
    Check(whole.Held() == reader.Held());
  }
  return 0;
}
