// Building and reading frame headers.
#include "serial/frame_format.h"

#include <cstring>

namespace serial {

std::string FrameHeader(std::size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto n = static_cast<unsigned>(length % 65536);
  std::string header(kFrameTag, kTagLength);
  header += kDigits[(n >> 12) & 0xF];
  header += kDigits[(n >> 8) & 0xF];
  header += kDigits[(n >> 4) & 0xF];
  header += kDigits[n & 0xF];
  return header;
}

std::vector<char> BuildFrame(const std::string& payload) {
  std::vector<char> frame(kHeaderLength + payload.size());
  const std::string header = FrameHeader(payload.size());
  std::memcpy(frame.data(), header.data(), kHeaderLength);
  if (!payload.empty()) std::memcpy(frame.data() + kHeaderLength, payload.data(), payload.size());
  return frame;
}

std::int32_t LengthFieldValue(const char* field) {
  std::int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = field[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    value = value * 16 + digit;
  }
  return value;
}

std::size_t FindTag(const char* bytes, std::size_t count) {
  if (count < kTagLength) return count;
  const char* p = bytes;
  const char* last = bytes + (count - kTagLength);  // the last place a tag can begin
  while (p <= last) {
    const void* m = std::memchr(p, 'M', static_cast<std::size_t>(last - p) + 1);
    if (m == nullptr) break;
    p = static_cast<const char*>(m);
    if (std::memcmp(p, kFrameTag, kTagLength) == 0) return static_cast<std::size_t>(p - bytes);
    ++p;
  }
  return count;
}

std::size_t PartialTagAtEnd(const char* bytes, std::size_t count) {
  for (std::size_t keep = kTagLength - 1; keep > 0; --keep) {
    if (keep <= count && std::memcmp(bytes + count - keep, kFrameTag, keep) == 0) return keep;
  }
  return 0;
}

}  // namespace serial
