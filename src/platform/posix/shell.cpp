// The simulated PC's shell: every start is recorded; a target that is an
// executable host file is also really started, detached from the service, or
// as a child that RunAndWait waits for.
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
#include "platform/posix/names.h"
#include "platform/posix/pc_root.h"

namespace platform::shell {

namespace {

const char* ModeName(WindowMode mode) {
  switch (mode) {
    case WindowMode::Hidden: return "hidden";
    case WindowMode::Maximized: return "maximized";
    case WindowMode::Shown: return "shown";
    case WindowMode::Normal: break;
  }
  return "normal";
}

// A start prepared before fork: only async-signal-safe calls may follow it.
struct Launch {
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::string dir;
};

enum class Target { Missing, Document, Program };

// Records the start and says what the file is on the host.
Target Prepare(const std::string& file, const std::string& verb, const std::string& parameters,
               const std::string& directory, WindowMode mode, Launch& launch) {
  posix::RecordLaunch(verb, file, parameters, directory, ModeName(mode));
  std::string host = files::NativePath(file);
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return Target::Missing;
  if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) return Target::Document;
  launch.args.push_back(host);
  std::istringstream split(parameters);
  for (std::string a; split >> a;) launch.args.push_back(a);
  for (auto& a : launch.args) launch.argv.push_back(a.data());
  launch.argv.push_back(nullptr);
  launch.dir = directory.empty() ? std::string() : files::NativePath(directory);
  return Target::Program;
}

// In the child: standard streams on /dev/null, then the program.
[[noreturn]] void Exec(const Launch& launch) {
  int nul = ::open("/dev/null", O_RDWR);
  if (nul >= 0) {
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
  }
  if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0) ::_exit(127);
  ::execv(launch.argv[0], launch.argv.data());
  ::_exit(127);
}

void Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// ShellExecute's answer for a missing file.
base::Error NotFound(const char* operation) { return posix::FileNotFoundError(operation); }

}  // namespace

base::Result<void> Open(const std::string& file, const std::string& verb, const std::string& parameters,
                        const std::string& directory, WindowMode mode) {
  Launch launch;
  switch (Prepare(file, verb, parameters, directory, mode, launch)) {
    case Target::Missing: return NotFound("ShellExecuteA");
    case Target::Document: return base::Ok();  // recorded, nothing to run on Linux
    case Target::Program: break;
  }
  pid_t child = ::fork();
  if (child < 0) return posix::ErrnoError("ShellExecuteA", errno);
  if (child == 0) {
    // Double fork: the program is re-parented to init and never becomes our zombie.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    Exec(launch);
  }
  Reap(child);
  return base::Ok();
}

base::Result<void> RunAndWait(const std::string& file, const std::string& verb, const std::string& parameters,
                              const std::string& directory, WindowMode mode) {
  Launch launch;
  switch (Prepare(file, verb, parameters, directory, mode, launch)) {
    case Target::Missing: return NotFound("ShellExecuteExA");
    case Target::Document: return base::Ok();  // no process to wait for
    case Target::Program: break;
  }
  pid_t child = ::fork();
  if (child < 0) return posix::ErrnoError("ShellExecuteExA", errno);
  if (child == 0) {
    ::setsid();
    Exec(launch);
  }
  // The process handle's wait: no time limit.
  Reap(child);
  return base::Ok();
}

base::Result<void> RunNative(const std::string& commandLine, WindowMode mode) {
  const std::size_t start = commandLine.find_first_not_of(' ');
  if (start == std::string::npos) return NotFound("WinExec");
  const std::size_t end = commandLine.find(' ', start);
  const std::string file = commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::size_t rest = end == std::string::npos ? std::string::npos : commandLine.find_first_not_of(' ', end);
  const std::string parameters = rest == std::string::npos ? std::string() : commandLine.substr(rest);
  posix::RecordLaunch("winexec", file, parameters, "", ModeName(mode));
  return base::Ok();
}

}  // namespace platform::shell
