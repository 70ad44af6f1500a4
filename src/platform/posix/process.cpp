// Real Linux processes from /proc, shown the way a Tool Help snapshot shows them.
#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/posix/launch_record.h"

namespace platform::process {

namespace {

struct Stat {
  char state = '?';
  std::uint32_t ppid = 0;
  std::string comm;
};

bool ReadStat(std::uint32_t pid, Stat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // comm may hold spaces and parentheses: it runs to the last ')'.
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  rest >> out.state >> out.ppid;
  return true;
}

std::string ExeName(std::uint32_t pid, const std::string& comm) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return comm;  // kernel threads and processes we may not inspect
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Running(std::uint32_t pid) {
  Stat st;
  return ReadStat(pid, st) && st.state != 'Z' && st.state != 'X';
}

}  // namespace

core::Result<std::vector<ProcessEntry>> Snapshot() {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return core::MakeOsError("CreateToolhelp32Snapshot", errno, "cannot read /proc");
  std::vector<std::uint32_t> pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    unsigned long v = std::strtoul(e->d_name, &end, 10);
    if (*end == '\0' && v > 0 && v <= 0xFFFFFFFFul) pids.push_back(static_cast<std::uint32_t>(v));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessEntry> out;
  out.push_back(ProcessEntry{0, 0, "[System Process]"});
  for (auto pid : pids) {
    Stat st;
    // Zombies have ended; Windows lists no process that has exited.
    if (!ReadStat(pid, st) || st.state == 'Z' || st.state == 'X') continue;
    out.push_back(ProcessEntry{pid, st.ppid, ExeName(pid, st.comm)});
  }
  return out;
}

TerminateOutcome Terminate(std::uint32_t pid, std::uint32_t exitCode) {
  (void)exitCode;  // a signalled Linux process has no exit code of our choosing
  if (pid == 0 || !Running(pid)) return TerminateOutcome::OpenFailed;
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    return errno == EPERM ? TerminateOutcome::OpenFailed : TerminateOutcome::TerminateFailed;
  }
  // kill() only queues the signal; wait (bounded) until the process has stopped running.
  for (int i = 0; i < 200 && Running(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return TerminateOutcome::Terminated;
}

core::Result<void> ForceKillTree(std::uint32_t pid) {
  posix::RecordLaunch("open", "cmd.exe", "/c taskkill /F /PID " + std::to_string(pid) + " /T", "", "hidden");
  auto snap = Snapshot();
  if (!snap) return snap.error();
  std::vector<std::uint32_t> tree{pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& e : snap.value()) {
      if (e.parentPid == tree[i] && e.pid != 0 && std::find(tree.begin(), tree.end(), e.pid) == tree.end()) {
        tree.push_back(e.pid);
      }
    }
  }
  for (auto p : tree) ::kill(static_cast<pid_t>(p), SIGKILL);
  return core::Ok();
}

core::Result<std::string> OwnExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return core::MakeOsError("GetModuleFileNameA", errno, "cannot read /proc/self/exe");
  std::string path = files::WindowsPath(std::string(buf, static_cast<std::size_t>(n)));
  if (path.size() > 259) return core::MakeOsError("GetModuleFileNameA", 122, "The data area passed to a system call is too small.");
  return path;
}

std::uint32_t CurrentPid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform::process
