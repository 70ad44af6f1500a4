// glibc's allocator, set by mallopt.
#include "platform/memory.h"

#include <malloc.h>

namespace platform::memory {

namespace {

// glibc's default threshold; setting it at all ends its dynamic raising.
constexpr int kMmapThresholdBytes = 128 * 1024;
// The main arena and one more: the service's threads mostly wait, and its
// bursts (a report, a screenshot) run one at a time.
constexpr int kArenas = 2;

}  // namespace

void SetUpForService() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  ::mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace platform::memory
