// Appends to the simulated PC's launch record.
#include "platform/posix/launch_record.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/pc_root.h"

namespace platform::posix {

void RecordLaunch(const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, const std::string& window) {
  std::string line = verb + "\t" + file + "\t" + parameters + "\t" + directory + "\t" + window + "\n";
  for (char& c : line) {
    if (c == '\n' && &c != &line.back()) c = ' ';
  }
  MakeHostDirs(PcRoot());
  int fd = ::open((PcRoot() + "/shell.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // O_APPEND and one write keep lines whole when several threads start programs.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace platform::posix
