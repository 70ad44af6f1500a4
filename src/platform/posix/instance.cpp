// The named mutex of the simulated PC: an exclusive flock on
// <root>/locks/<name>.lock, held by an descriptor that stays open until the process ends.
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix/pc_root.h"

namespace platform::instance {

bool AcquireNamedMutex(const std::string& name) {
  std::string dir = posix::PcRoot() + "/locks";
  if (!posix::MakeHostDirs(dir)) return false;
  int fd = ::open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Deliberately never closed: the lock lives as long as the process, as the mutex does.
  return true;
}

}  // namespace platform::instance
