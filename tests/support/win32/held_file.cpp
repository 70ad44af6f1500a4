#include "support/held_file.h"

#include <windows.h>

namespace testing_support {

HeldFile::HeldFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(h);
}

HeldFile::~HeldFile() {
  if (Held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace testing_support
