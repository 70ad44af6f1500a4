// The machine-wide test lock: flock on a file in /tmp.
#include "support/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

MachineLock::MachineLock(const std::string& name) {
  std::string path = "/tmp/" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  handle_ = fd;
}

MachineLock::~MachineLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // releases the flock
}

}  // namespace testing_support
