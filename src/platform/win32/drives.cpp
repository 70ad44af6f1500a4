// Logical drives on Windows: GetLogicalDriveStringsA, GetDriveTypeA and
// GetDiskFreeSpaceExA.
#include "platform/drives.h"

#include <windows.h>

#include "platform/win32/win_error.h"

namespace platform::drives {

base::Result<std::vector<std::string>> LogicalDriveRoots() {
  // The first call with no buffer asks for the size, zero included; a drive
  // added between the two calls makes the second one report more again.
  std::string buffer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD needed = GetLogicalDriveStringsA(0, nullptr);
    if (needed == 0) return win32::LastError("GetLogicalDriveStringsA");
    buffer.assign(needed + 1, '\0');
    const DWORD written = GetLogicalDriveStringsA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (written == 0) return win32::LastError("GetLogicalDriveStringsA");
    if (written < buffer.size()) {
      std::vector<std::string> roots;
      for (std::size_t pos = 0; pos < written && buffer[pos] != '\0';) {
        const std::size_t end = buffer.find('\0', pos);
        roots.push_back(buffer.substr(pos, end - pos));
        pos = end + 1;
      }
      return roots;
    }
  }
  return base::MakeError(base::ErrorKind::OsError, "GetLogicalDriveStringsA",
                         "the drive list kept growing");
}

DriveType DriveTypeOf(const std::string& root) {
  switch (GetDriveTypeA(root.c_str())) {
    case DRIVE_NO_ROOT_DIR: return DriveType::NoRootDir;
    case DRIVE_REMOVABLE: return DriveType::Removable;
    case DRIVE_FIXED: return DriveType::Fixed;
    case DRIVE_REMOTE: return DriveType::Remote;
    case DRIVE_CDROM: return DriveType::CdRom;
    case DRIVE_RAMDISK: return DriveType::RamDisk;
    default: break;
  }
  return DriveType::Unknown;
}

base::Result<DiskSpace> FreeSpace(const std::string& root) {
  ULARGE_INTEGER toCaller{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  // An empty card reader or optical drive would otherwise raise the system's
  // "no disk" dialog box; the service has no user to answer it.
  // The thread's own mode, so that no other thread's errors change with it.
  DWORD oldMode = 0;
  const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
  const BOOL ok = GetDiskFreeSpaceExA(root.c_str(), &toCaller, &total, &totalFree);
  const base::Error error = ok ? base::Error{} : win32::LastError("GetDiskFreeSpaceExA");
  if (modeSet) SetThreadErrorMode(oldMode, nullptr);
  if (!ok) return error;
  DiskSpace space;
  space.freeBytesToCaller = toCaller.QuadPart;
  space.totalBytes = total.QuadPart;
  space.totalFreeBytes = totalFree.QuadPart;
  return space;
}

}  // namespace platform::drives
