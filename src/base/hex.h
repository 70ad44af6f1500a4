// Bytes as lower-case hexadecimal text, two digits a byte: for log lines and
// for digests compared as text. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace base {

inline std::string LowerHex(const void* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  if (p == nullptr) return out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

}  // namespace base
