// What the test process asked the OS to put on the disk: every fsync of a
// file, with the file's host path and size at that moment, so that a test can
// see whether a file was flushed before it was renamed. Observed on the Linux
// build only, where the C library's fsync can be wrapped; on Windows nothing
// is observed. Any thread.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct DiskSync {
  std::string hostPath;  // canonical path of the file when it was flushed
  long long size = -1;   // its length then
};

// False where flushes cannot be observed (the Windows build).
bool DiskSyncsObserved();

// The flushes since the last call, oldest first.
std::vector<DiskSync> TakeDiskSyncs();

}  // namespace testing_support
