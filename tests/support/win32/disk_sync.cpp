// Windows: FlushFileBuffers is not observed; tests that need it skip.
#include "support/disk_sync.h"

namespace testing_support {

bool DiskSyncsObserved() { return false; }

std::vector<DiskSync> TakeDiskSyncs() { return {}; }

}  // namespace testing_support
