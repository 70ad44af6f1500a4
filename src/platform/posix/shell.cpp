// The simulated PC's shell: every start is recorded; a target that is an
// executable host file is also really started, detached from the service.
#include "platform/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/files.h"
#include "platform/posix/launch_record.h"
#include "platform/posix/pc_root.h"

namespace platform::shell {

namespace {

const char* ModeName(WindowMode mode) {
  switch (mode) {
    case WindowMode::Hidden: return "hidden";
    case WindowMode::Maximized: return "maximized";
    case WindowMode::Normal: break;
  }
  return "normal";
}

}  // namespace

core::Result<void> Open(const std::string& file, const std::string& verb, const std::string& parameters,
                        const std::string& directory, WindowMode mode) {
  posix::RecordLaunch(verb, file, parameters, directory, ModeName(mode));
  std::string host = files::NativePath(file);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    // ShellExecute's answer for a missing file.
    return core::MakeOsError("ShellExecuteA", 2, "The system cannot find the file specified.");
  }
  if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) {
    return core::Ok();  // a document: recorded, nothing to run on Linux
  }
  // Everything exec needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<std::string> args{host};
  std::istringstream split(parameters);
  for (std::string a; split >> a;) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string dir = directory.empty() ? std::string() : files::NativePath(directory);

  pid_t child = ::fork();
  if (child < 0) return posix::ErrnoError("ShellExecuteA", errno);
  if (child == 0) {
    // Double fork: the program is re-parented to init and never becomes our zombie.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return core::Ok();
}

}  // namespace platform::shell
