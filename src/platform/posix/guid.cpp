// Random (version 4) GUIDs from the kernel's random source.
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/posix/pc_root.h"

namespace platform::guid {

base::Result<Value> New() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix::ErrnoError("CoCreateGuid", errno);
    }
    have += static_cast<std::size_t>(n);
  }
  Value v;
  v.data1 = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
            (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
  v.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  v.data3 = static_cast<std::uint16_t>(0x4000 | (((bytes[6] << 8) | bytes[7]) & 0x0FFF));
  for (std::size_t i = 0; i < 8; ++i) v.data4[i] = bytes[8 + i];
  v.data4[0] = static_cast<std::uint8_t>(0x80 | (v.data4[0] & 0x3F));
  return v;
}

}  // namespace platform::guid
