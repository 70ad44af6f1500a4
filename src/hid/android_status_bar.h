// The Android status bar's operations as the mainboard asks for them on
// either HID channel. One process-wide instance; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hid {

class AndroidStatusBarControler {
 public:
  virtual ~AndroidStatusBarControler() = default;
  // Operations 0 and 1 carry data (the report from the byte after the
  // operation) that the PC side has no use for: they do nothing.
  virtual void HandleOp0(const std::uint8_t* data, std::size_t size);
  virtual void HandleOp1(const std::uint8_t* data, std::size_t size);
  // The state answered to operation 2: 255, the PC keeps no status bar state.
  virtual std::uint8_t GetState();
};

AndroidStatusBarControler& StatusBarControler();

}  // namespace hid
