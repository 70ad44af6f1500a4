// The Windows heap frees blocks of this size to the system (they are allocated
// with VirtualAlloc beyond about 512 KB) and serialises its threads itself.
#include "platform/memory.h"

namespace platform::memory {

void SetUpForService() {}

}  // namespace platform::memory
