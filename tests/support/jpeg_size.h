// The pixel size of a JPEG file, read from its start-of-frame header, for
// tests that check what a capture wrote. Portable: both builds use it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct JpegSize {
  int width = 0;
  int height = 0;
  int components = 0;
  bool operator==(const JpegSize& o) const {
    return width == o.width && height == o.height && components == o.components;
  }
};

// The size in the first SOF0..SOF15 marker (not DHT, JPG or DAC) of bytes;
// empty when they are no JPEG stream or it ends before a frame header.
inline std::optional<JpegSize> ReadJpegSize(const std::vector<std::uint8_t>& b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(b[i + 2]) << 8) | b[i + 3];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 10 > b.size()) return std::nullopt;
      JpegSize s;
      s.height = (b[i + 5] << 8) | b[i + 6];
      s.width = (b[i + 7] << 8) | b[i + 8];
      s.components = b[i + 9];
      return s;
    }
    if (marker == 0xD9 || marker == 0xDA || length < 2) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testing_support
