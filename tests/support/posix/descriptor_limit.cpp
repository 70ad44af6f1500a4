#include "support/descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testing_support {

int OpenDescriptorCount() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(d)) count += e->d_name[0] != '.';
  ::closedir(d);
  return count - 1;  // the listing's own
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
