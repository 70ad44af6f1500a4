#include "support/descriptor_limit.h"

#include <windows.h>

namespace testing_support {

int OpenDescriptorCount() {
  DWORD count = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

std::optional<std::vector<std::uint32_t>> WatchedProcessIds() { return std::nullopt; }

bool DescriptorLimit::Available() { return false; }

DescriptorLimit::DescriptorLimit() = default;

DescriptorLimit::~DescriptorLimit() = default;

}  // namespace testing_support
