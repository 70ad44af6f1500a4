// New GUIDs (CoCreateGuid on Windows, random version-4 GUIDs on Linux).
// Called from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/result.h"

namespace platform::guid {

struct Value {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
};

base::Result<Value> New();

}  // namespace platform::guid
