#include "support/descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace testing_support {

int OpenDescriptorCount() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(d)) count += e->d_name[0] != '.';
  ::closedir(d);
  return count - 1;  // the listing's own
}

std::optional<std::vector<std::uint32_t>> WatchedProcessIds() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return std::nullopt;
  std::vector<std::uint32_t> pids;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[256];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned pid = 0;
    char file[16] = "";
    if (std::sscanf(target, "/proc/%u/%15s", &pid, file) == 2 &&
        (std::strcmp(file, "stat") == 0 || std::strcmp(file, "comm") == 0)) {
      pids.push_back(pid);
    } else if (std::strcmp(target, "anon_inode:[pidfd]") == 0) {
      // A pidfd's process is in its fdinfo, as -1 once it has been reaped
      // (then left out: the /proc files kept with it still name it).
      std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
      std::string key;
      long owner = -1;
      while (info >> key) {
        if (key == "Pid:" && info >> owner) break;
      }
      if (owner > 0) pids.push_back(static_cast<std::uint32_t>(owner));
    }
  }
  ::closedir(d);
  return pids;
}

bool DescriptorLimit::Available() { return true; }

DescriptorLimit::DescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  saved_ = limit.rlim_cur;
  // A new descriptor takes the lowest free number: with the limit there,
  // none can be made.
  const int lowest = ::dup(0);
  if (lowest < 0) return;
  ::close(lowest);
  limit.rlim_cur = static_cast<rlim_t>(lowest);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorLimit::~DescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace testing_support
