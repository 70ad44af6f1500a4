// The status bar's operations.
#include "hid/android_status_bar.h"

namespace hid {

// Ignores the data of operations 0 and 1 and answers state queries with a constant, so calls leave
// nothing behind.
void AndroidStatusBarControler::HandleOp0(const std::uint8_t*, std::size_t) {}

void AndroidStatusBarControler::HandleOp1(const std::uint8_t*, std::size_t) {}

std::uint8_t AndroidStatusBarControler::GetState() { return 255; }

AndroidStatusBarControler& StatusBarControler() {
  static AndroidStatusBarControler controler;
  return controler;
}

}  // namespace hid
