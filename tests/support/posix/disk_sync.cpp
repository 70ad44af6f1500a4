// Flushes observed on Linux: this fsync, linked into the test executable,
// takes the place of the C library's for the code under test; it notes the
// file and then makes the real system call.
#include "support/disk_sync.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace testing_support {
namespace {

std::mutex& SyncMutex() {
  static std::mutex m;
  return m;
}

std::vector<DiskSync>& Syncs() {
  static std::vector<DiskSync> syncs;
  return syncs;
}

void Note(int fd) {
  DiskSync sync;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0) sync.hostPath.assign(target, static_cast<std::size_t>(n));
  struct stat st {};
  if (::fstat(fd, &st) == 0) sync.size = static_cast<long long>(st.st_size);
  std::lock_guard<std::mutex> guard(SyncMutex());
  Syncs().push_back(sync);
}

}  // namespace

bool DiskSyncsObserved() { return true; }

std::vector<DiskSync> TakeDiskSyncs() {
  std::lock_guard<std::mutex> guard(SyncMutex());
  std::vector<DiskSync> out;
  out.swap(Syncs());
  return out;
}

}  // namespace testing_support

extern "C" int fsync(int fd) {
  testing_support::Note(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
