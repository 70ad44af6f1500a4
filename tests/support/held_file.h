// A file held open by the test so that other programs may read and delete it
// but not write it (Windows' share modes): a save over it then fails while
// its bytes stay. Linux has no such share modes: there Held() is false.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

class HeldFile {
 public:
  explicit HeldFile(const std::string& path);  // a Windows path of an existing file
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool Held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace testing_support
