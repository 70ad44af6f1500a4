// Logical drives: their roots, types and sizes. On Linux the simulated PC's
// drive letters, with types and sizes from its settings (docs/simulated-pc.md).
// Called from any thread (the report thread and the screenshot action).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::drives {

// The roots of all logical drives in the system's order ("C:\", "D:\", ...),
// as GetLogicalDriveStringsA lists them. Fails when the system cannot list them.
base::Result<std::vector<std::string>> LogicalDriveRoots();

// The values of GetDriveTypeA.
enum class DriveType {
  Unknown,    // DRIVE_UNKNOWN
  NoRootDir,  // DRIVE_NO_ROOT_DIR: no such drive
  Removable,  // DRIVE_REMOVABLE: USB stick, card reader
  Fixed,      // DRIVE_FIXED
  Remote,     // DRIVE_REMOTE: network share
  CdRom,      // DRIVE_CDROM
  RamDisk,    // DRIVE_RAMDISK
};

// GetDriveTypeA of the drive whose root is given ("E:\").
DriveType DriveTypeOf(const std::string& root);

struct DiskSpace {
  std::uint64_t freeBytesToCaller = 0;  // free to the calling user (quotas applied)
  std::uint64_t totalBytes = 0;
  std::uint64_t totalFreeBytes = 0;
};

// GetDiskFreeSpaceExA of a drive root. Fails for a drive without a medium
// (an empty card reader or optical drive) and for a drive that does not exist.
base::Result<DiskSpace> FreeSpace(const std::string& root);

}  // namespace platform::drives
