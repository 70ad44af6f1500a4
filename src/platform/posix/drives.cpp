// The simulated PC's drives: every one-letter folder under <root>/drives/ is
// a drive; its type and sizes come from the setting "drive.<letter>"
// (docs/simulated-pc.md), else it is a fixed drive as large as the host file
// system that holds the folder.
#include "platform/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/posix/drive_media.h"
#include "platform/posix/pc_root.h"

namespace platform::drives {
namespace {

// The drive letter of "X:\...", upper case; 0 when the text names no drive.
char LetterOf(const std::string& root) {
  // Only the first two characters count, so "c:", "C:\" and "C:\Users" all give 'C'.
  if (root.size() < 2 || root[1] != ':') return 0;
  char c = root[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') ? c : 0;
}

std::string DriveFolder(char letter) { return posix::PcRoot() + "/drives/" + std::string(1, letter); }

// Letter 0, which LetterOf gives for a text without a drive, is refused here, so callers may pass
// its result on unchecked.
bool IsDriveFolder(char letter) {
  struct stat st {};
  // Z: is the host's "/" (as under Wine) and has no folder of its own.
  return letter != 0 && letter != 'Z' && ::stat(DriveFolder(letter).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "drive.C = fixed 107374182400 21474836480", "drive.D = cdrom none", "drive.E = removable".
struct DriveSetting {
  DriveType type = DriveType::Fixed;
  bool readOnly = false;
  // Host measures the host file system, Given takes total and free from the setting, and NoMedium
  // makes both FreeSpace and DriveMediaAccess fail with 21.
  enum class Size { Host, Given, NoMedium } size = Size::Host;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

bool ParseBytes(const std::string& text, std::uint64_t& out) {
  // The digit check comes first because strtoull also takes leading blanks and a sign, and would
  // turn "-1" into a huge number.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull tells an overflow apart only through errno, which it leaves alone on success, so an
  // old value has to be cleared first.
  errno = 0;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

DriveSetting ReadSetting(char letter) {
  DriveSetting s;
  std::istringstream words(posix::Setting("drive." + std::string(1, letter), "fixed"));
  std::string type;
  std::string total;
  std::string free;
  words >> type;
  // "read-only" may stand anywhere after the type: "removable read-only 1000 500" and "removable
  // 1000 500 read-only" both give total 1000 and free 500. Words after the second size are
  // ignored.
  for (std::string word; words >> word;) {
    if (word == "read-only") {
      s.readOnly = true;
    } else if (total.empty()) {
      total = word;
    } else if (free.empty()) {
      free = word;
    }
  }
  if (type == "fixed") {
    s.type = DriveType::Fixed;
  } else if (type == "removable") {
    s.type = DriveType::Removable;
  } else if (type == "remote") {
    s.type = DriveType::Remote;
  } else if (type == "cdrom") {
    s.type = DriveType::CdRom;
  } else if (type == "ramdisk") {
    s.type = DriveType::RamDisk;
  } else {
    s.type = DriveType::Unknown;
  }
  // A total without a free size, as in "fixed 1000", fails in ParseBytes on the empty text and
  // ends as NoMedium, which also blocks the drive's files through DriveMediaAccess. Without any
  // size word the default, Host, stays.
  if (total == "none") {
    s.size = DriveSetting::Size::NoMedium;
  } else if (!total.empty()) {
    // A malformed size is a drive that cannot be measured, so the mistake shows.
    s.size = (ParseBytes(total, s.total) && ParseBytes(free, s.free)) ? DriveSetting::Size::Given
                                                                        : DriveSetting::Size::NoMedium;
  }
  return s;
}

}  // namespace

base::Result<std::vector<std::string>> LogicalDriveRoots() {
  std::vector<std::string> roots;
  std::string folder = posix::PcRoot() + "/drives";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return roots;  // a machine without drives
    return posix::ErrnoError("GetLogicalDriveStringsA", errno);
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z' && IsDriveFolder(name[0])) {
      roots.push_back(name + ":\\");
    }
  }
  ::closedir(dir);
  std::sort(roots.begin(), roots.end());
  return roots;
}

DriveType DriveTypeOf(const std::string& root) {
  const char letter = LetterOf(root);
  if (!IsDriveFolder(letter)) return DriveType::NoRootDir;
  return ReadSetting(letter).type;
}

base::Result<DiskSpace> FreeSpace(const std::string& root) {
  const char letter = LetterOf(root);
  if (!IsDriveFolder(letter)) {
    return base::MakeOsError("GetDiskFreeSpaceExA", 3, "The system cannot find the path specified.");
  }
  const DriveSetting setting = ReadSetting(letter);
  DiskSpace space;
  switch (setting.size) {
    case DriveSetting::Size::NoMedium:
      return base::MakeOsError("GetDiskFreeSpaceExA", 21, "The device is not ready.");
    case DriveSetting::Size::Given:
      space.totalBytes = setting.total;
      space.freeBytesToCaller = setting.free;
      space.totalFreeBytes = setting.free;
      return space;
    case DriveSetting::Size::Host:
      break;
  }
  struct statvfs fs {};
  if (::statvfs(DriveFolder(letter).c_str(), &fs) != 0) return posix::ErrnoError("GetDiskFreeSpaceExA", errno);
  space.totalBytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
  space.freeBytesToCaller = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  space.totalFreeBytes = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
  return space;
}

}  // namespace platform::drives

namespace platform::posix {

base::Result<void> DriveMediaAccess(const std::string& hostPath, bool write) {
  const std::string drivesFolder = PcRoot() + "/drives/";
  if (hostPath.compare(0, drivesFolder.size(), drivesFolder) != 0 || hostPath.size() < drivesFolder.size() + 1) {
    return base::Ok();
  }
  const char letter = hostPath[drivesFolder.size()];
  const std::size_t after = drivesFolder.size() + 1;
  if ((after < hostPath.size() && hostPath[after] != '/') || !drives::IsDriveFolder(letter)) return base::Ok();
  const drives::DriveSetting setting = drives::ReadSetting(letter);
  if (setting.size == drives::DriveSetting::Size::NoMedium) return base::MakeOsError("", 21, "The device is not ready.");
  if (write && setting.readOnly) return base::MakeOsError("", 19, "The media is write protected.");
  return base::Ok();
}

}  // namespace platform::posix
