// What a simulated drive's medium allows: a drive without a medium (an empty
// card reader) can be neither read nor written, a write-protected one only
// read (docs/simulated-pc.md). Private to the posix backend; any thread.
#pragma once

#include <string>

#include "base/result.h"

namespace platform::posix {

// For a host path on one of the simulated drives: fails with 21 "The device
// is not ready." when the drive has no medium, and, when write is set, with
// 19 "The media is write protected." for a read-only drive. The error's
// operation is empty; the caller names its own. Other paths are always Ok.
base::Result<void> DriveMediaAccess(const std::string& hostPath, bool write);

}  // namespace platform::posix
