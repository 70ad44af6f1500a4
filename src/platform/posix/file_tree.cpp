// Folder trees on the simulated PC's drives: the hidden attribute is the
// extended attribute the files facility uses, read-only is the missing
// write permission.
#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/files.h"
#include "platform/posix/pc_root.h"

namespace platform::file_tree {

namespace {

// Lists a folder, clears or applies file attributes, removes folders and writes whole files, with
// each path first turned into a host path by files::NativePath. Host failures come back under the
// name of the Windows call they stand for. A file can be restored with WriteNewFile followed by
// ApplyStored, which needs the file to exist already. The attribute name below must stay equal to
// the one in files.cpp, or a file hidden here would not be seen as hidden there.
constexpr const char* kHiddenAttr = "user.varnel.hidden";
constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kHidden = 0x02;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

base::Result<Listing> List(const std::string& folder) {
  const std::string host = files::NativePath(folder);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(host.c_str()));
  if (!dir) return posix::ErrnoError("FindFirstFileA", errno);
  Listing listing;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      listing.endCode = errno;
      break;
    }
    struct stat st {};
    const std::string path = host + "/" + e->d_name;
    const bool known = ::lstat(path.c_str(), &st) == 0;
    listing.entries.push_back(Entry{e->d_name, known && S_ISDIR(st.st_mode), known && S_ISLNK(st.st_mode)});
  }
  return listing;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(files::NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

base::Result<void> RemoveLink(const std::string& path) {
  if (::unlink(files::NativePath(path).c_str()) != 0) return posix::ErrnoError("DeleteFileA", errno);
  return base::Ok();
}

base::Result<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(files::NativePath(path).c_str(), &st) != 0) return posix::ErrnoError("GetFileAttributesExA", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

base::Result<void> SetNormal(const std::string& path) {
  const std::string host = files::NativePath(path);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return posix::ErrnoError("SetFileAttributesA", errno);
  if (::removexattr(host.c_str(), kHiddenAttr) != 0 && errno != ENODATA) {
    return posix::ErrnoError("SetFileAttributesA", errno);
  }
  if (!S_ISLNK(st.st_mode) && ::chmod(host.c_str(), st.st_mode | S_IWUSR) != 0) {
    return posix::ErrnoError("SetFileAttributesA", errno);
  }
  return base::Ok();
}

base::Result<void> RemoveFolder(const std::string& path) {
  if (::rmdir(files::NativePath(path).c_str()) != 0) return posix::ErrnoError("RemoveDirectoryA", errno);
  return base::Ok();
}

base::Result<void> WriteNewFile(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(files::NativePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return posix::ErrnoError("CreateFile", errno);
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return posix::ErrnoError("WriteFile", err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return base::Ok();
}

base::Result<void> ApplyStored(const std::string& path, const StoredTime& time, std::uint32_t dosAttributes,
                               std::uint32_t unixMode) {
  const std::string host = files::NativePath(path);
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  if (when != static_cast<std::time_t>(-1)) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    if (::utimes(host.c_str(), times) != 0) return posix::ErrnoError("SetFileTime", errno);
  }
  if ((dosAttributes & kHidden) != 0 && ::setxattr(host.c_str(), kHiddenAttr, "1", 1, 0) != 0) {
    return posix::ErrnoError("SetFileAttributesA", errno);
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return posix::ErrnoError("SetFileAttributesA", errno);
  mode_t mode = unixMode != 0 ? static_cast<mode_t>(unixMode & 0777) : (st.st_mode & 0777);
  if ((dosAttributes & kReadOnly) != 0) mode &= static_cast<mode_t>(~0222);
  if (::chmod(host.c_str(), mode) != 0) return posix::ErrnoError("SetFileAttributesA", errno);
  return base::Ok();
}

}  // namespace platform::file_tree
