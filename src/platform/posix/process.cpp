// Real Linux processes from /proc, shown the way a Tool Help snapshot shows them.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/posix/launch_record.h"
#include "platform/posix/pc_root.h"

namespace platform::process {

namespace {

struct Stat {
  char state = '?';
  std::uint32_t ppid = 0;
  std::string comm;
  unsigned long long startTime = 0;  // clock ticks after boot: tells a reused pid apart
  unsigned long long userTicks = 0;    // utime
  unsigned long long kernelTicks = 0;  // stime
  bool kernelThread = false;
};

// PF_KTHREAD in the stat's flags field: the kernel's own mark, right in any
// pid namespace (where pid 2 may be an ordinary process).
constexpr unsigned long kKernelThreadFlag = 0x00200000ul;

// Plain reads and a hand parse: the main loop takes a snapshot twice a
// second, and stream objects per process were most of its cost.
bool ParseStat(int fd, Stat& out);
bool ParseStatText(char* buf, ssize_t n, Stat& out);

bool ReadStat(std::uint32_t pid, Stat& out) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  return ParseStat(::open(path, O_RDONLY | O_CLOEXEC), out);
}

// The stat of the process whose /proc folder `dir` is open.
bool ReadStatAt(int dir, Stat& out) { return ParseStat(::openat(dir, "stat", O_RDONLY | O_CLOEXEC), out); }

// Reads and closes `fd`, an open /proc/<pid>/stat (or -1).
bool ParseStat(int fd, Stat& out) {
  if (fd < 0) return false;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return ParseStatText(buf, n, out);
}

// Reads the stat through `fd`, kept open, again. It fails once the process
// it was opened for has been reaped, also when its pid is in use again.
bool RereadStat(int fd, Stat& out) {
  char buf[1024];
  return ParseStatText(buf, ::pread(fd, buf, sizeof buf - 1, 0), out);
}

// `buf` holds `n` bytes read from a stat file (n <= 0: the read failed) and room for one more.
bool ParseStatText(char* buf, ssize_t n, Stat& out) {
  if (n <= 0) return false;
  buf[n] = '\0';
  // comm may hold spaces and parentheses: it runs to the last ')'.
  char* open = std::strchr(buf, '(');
  char* close = std::strrchr(buf, ')');
  if (open == nullptr || close == nullptr || close < open) return false;
  out.comm.assign(open + 1, close);
  char* p = close + 1;
  while (*p == ' ') ++p;
  if (*p == '\0') return false;
  out.state = *p++;
  out.ppid = static_cast<std::uint32_t>(std::strtoul(p, &p, 10));
  // Fields 5 to 21 lie between the parent id and the start time (field 22);
  // field 9 holds the flags, 14 and 15 the user and kernel time.
  for (int field = 5; field <= 21; ++field) {
    while (*p == ' ') ++p;
    if (field == 9) out.kernelThread = (std::strtoul(p, nullptr, 10) & kKernelThreadFlag) != 0;
    if (field == 14) out.userTicks = std::strtoull(p, nullptr, 10);
    if (field == 15) out.kernelTicks = std::strtoull(p, nullptr, 10);
    while (*p != ' ' && *p != '\0') ++p;
  }
  out.startTime = std::strtoull(p, nullptr, 10);
  return true;
}

std::string LinkTarget(const char* buf, ssize_t n);

bool Ended(const Stat& st) { return st.state == 'Z' || st.state == 'X'; }

std::string ExeName(std::uint32_t pid, const std::string& comm) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return comm;  // kernel threads and processes we may not inspect
  std::string path = LinkTarget(buf, n);
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The running check takes a snapshot twice a second, and reading /proc is all
// of its cost. Each process's stat file is kept open between snapshots (as
// many as the descriptor limit leaves room for): reading an open one again
// costs a third of opening it, and the read fails once that process is gone,
// so a reused pid is never taken for it. The executable name is kept per
// process and read again only when its comm changes, which an exec does.
// Kernel threads, most of a Linux machine's entries, never exec, exit as
// zombies or match a program name: once seen, they are listed from the cache
// without reading their stat again.
class ProcessCache {
 public:
  ProcessCache() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      // A quarter of the limit: the service's own files and sockets keep the rest.
      heldLimit_ = std::min<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kMostHeld);
    } else {
      heldLimit_ = kMostHeld;
    }
  }
  ~ProcessCache() {
    for (auto& [pid, e] : names_) CloseHeld(e);
  }
  ProcessCache(const ProcessCache&) = delete;
  ProcessCache& operator=(const ProcessCache&) = delete;

  // The stat of `pid` through the descriptor the last snapshot kept for it;
  // false when none is kept or that process is gone (its pid may be
  // another's now, which only a fresh open reads).
  bool ReadKept(std::uint32_t pid, Stat& st) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = names_.find(pid);
    return it != names_.end() && it->second.fd >= 0 && RereadStat(it->second.fd, st);
  }

  std::vector<ProcessEntry> Snapshot(const std::vector<std::uint32_t>& pids) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ProcessEntry> out;
    out.reserve(pids.size() + 1);
    out.push_back(ProcessEntry{0, 0, "[System Process]"});
    for (auto pid : pids) {
      auto it = names_.find(pid);
      if (it != names_.end() && it->second.kernelThread) {
        it->second.seen = generation_;
        out.push_back(ProcessEntry{pid, it->second.ppid, it->second.exeName});
        continue;
      }
      Stat st;
      int fd = -1;
      if (it != names_.end() && it->second.fd >= 0) {
        if (RereadStat(it->second.fd, st)) {
          fd = it->second.fd;
        } else {
          CloseHeld(it->second);  // that process is gone; the pid may be another's now
        }
      }
      if (fd < 0) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[1024];
        if (!ParseStatText(buf, ::read(fd, buf, sizeof buf - 1), st)) {
          ::close(fd);
          continue;
        }
      }
      // Zombies have ended; Windows lists no process that has exited.
      if (Ended(st)) {
        if (it == names_.end() || fd != it->second.fd) ::close(fd);
        continue;
      }
      out.push_back(ProcessEntry{pid, st.ppid, Name(it, pid, st, fd)});
    }
    // Forget the processes this snapshot did not see.
    for (auto it = names_.begin(); it != names_.end();) {
      if (it->second.seen == generation_) {
        ++it;
      } else {
        CloseHeld(it->second);
        it = names_.erase(it);
      }
    }
    ++generation_;
    return out;
  }

 private:
  static constexpr std::size_t kMostHeld = 8192;

  struct Entry {
    unsigned long long startTime = 0;
    std::string comm;
    std::string exeName;
    std::uint64_t seen = 0;
    bool kernelThread = false;
    std::uint32_t ppid = 0;
    int fd = -1;  // the process's stat file, kept open
  };

  void CloseHeld(Entry& e) {
    if (e.fd < 0) return;
    ::close(e.fd);
    e.fd = -1;
    --held_;
  }

  // The name of the process `st` was read from through `fd`, which the cache
  // keeps or closes.
  std::string Name(std::unordered_map<std::uint32_t, Entry>::iterator it, std::uint32_t pid, const Stat& st, int fd) {
    const bool fresh = it == names_.end();
    if (fresh) it = names_.emplace(pid, Entry{}).first;
    Entry& e = it->second;
    if (e.fd != fd) {
      CloseHeld(e);
      if (!st.kernelThread && held_ < heldLimit_) {
        e.fd = fd;
        ++held_;
      } else {
        ::close(fd);
      }
    }
    if (fresh || e.startTime != st.startTime || e.comm != st.comm) e.exeName = ExeName(pid, st.comm);
    e.seen = generation_;
    e.ppid = st.ppid;
    e.startTime = st.startTime;
    e.comm = st.comm;
    e.kernelThread = st.kernelThread;
    return e.exeName;
  }

  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> names_;
  std::uint64_t generation_ = 0;
  std::size_t held_ = 0;
  std::size_t heldLimit_ = 0;
};

ProcessCache& Cache() {
  static ProcessCache cache;
  return cache;
}

bool Running(std::uint32_t pid) {
  Stat st;
  return ReadStat(pid, st) && !Ended(st);
}

// The executable path behind a /proc "exe" link, without the " (deleted)"
// the kernel adds once the file was removed.
std::string LinkTarget(const char* buf, ssize_t n) {
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

std::uint64_t TicksToHundredNs(unsigned long long ticks) {
  static const long hz = ::sysconf(_SC_CLK_TCK);
  const auto perSecond = static_cast<std::uint64_t>(hz > 0 ? hz : 100);
  return ticks / perSecond * 10000000u + ticks % perSecond * 10000000u / perSecond;
}

}  // namespace

base::Result<std::vector<ProcessEntry>> Snapshot() {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return base::MakeOsError("CreateToolhelp32Snapshot", errno, "cannot read /proc");
  std::vector<std::uint32_t> pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    unsigned long v = std::strtoul(e->d_name, &end, 10);
    if (*end == '\0' && v > 0 && v <= 0xFFFFFFFFul) pids.push_back(static_cast<std::uint32_t>(v));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  return Cache().Snapshot(pids);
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

base::Result<void> ForceKillTree(std::uint32_t pid) {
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
  return base::Ok();
}

base::Result<std::string> OwnExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return base::MakeOsError("GetModuleFileNameA", errno, "cannot read /proc/self/exe");
  std::string path = files::WindowsPath(std::string(buf, static_cast<std::size_t>(n)));
  if (path.size() > 259) return base::MakeOsError("GetModuleFileNameA", 122, "The data area passed to a system call is too small.");
  return path;
}

std::uint32_t CurrentPid() { return static_cast<std::uint32_t>(::getpid()); }

// _exit: no atexit handlers or static destructors run while other threads
// still use what they would tear down; the log is closed after every line.
void ExitNow(std::uint32_t exitCode) { ::_exit(static_cast<int>(exitCode)); }

int LogicalProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

base::Result<CpuReading> ReadCpuTimes(std::uint32_t pid) {
  if (pid == 0) return base::MakeOsError("OpenProcess", 87, "The parameter is incorrect.");
  Stat st;
  const std::uint64_t now = clock::MonotonicTime();
  if (!Cache().ReadKept(pid, st) && !ReadStat(pid, st)) return posix::ErrnoError("OpenProcess", ESRCH);
  if (Ended(st)) return base::MakeError(base::ErrorKind::NotSupported, "GetExitCodeProcess", "the process has ended");
  return CpuReading{TicksToHundredNs(st.userTicks + st.kernelTicks), now, st.startTime};
}

base::Result<QueryHandle> QueryHandle::Open(std::uint32_t pid) {
  if (pid == 0) return base::MakeOsError("OpenProcess", 87, "The parameter is incorrect.");
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u", pid);
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return posix::ErrnoError("OpenProcess", errno);
  QueryHandle handle(dir);
  Stat st;
  // Kernel threads are the system's own, as the System process is on
  // Windows, and an ended process cannot be opened there either.
  // A process alive through its kept descriptor still holds its pid, so it
  // is the one the folder just opened belongs to.
  if (!(Cache().ReadKept(pid, st) || ReadStatAt(dir, st)) || Ended(st) || st.kernelThread) {
    return base::MakeOsError("OpenProcess", 5, "Access is denied.");
  }
  return handle;
}

QueryHandle::QueryHandle(QueryHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

QueryHandle& QueryHandle::operator=(QueryHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

QueryHandle::~QueryHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Result<std::uint64_t> QueryHandle::WorkingSetBytes() const {
  // Reads through the open folder fail with ESRCH once the process has been
  // reaped, so a reused pid never lends its figures.
  const int fd = ::openat(static_cast<int>(handle_), "statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::ErrnoError("GetProcessMemoryInfo", errno);
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  const int err = errno;
  ::close(fd);
  if (n <= 0) return posix::ErrnoError("GetProcessMemoryInfo", n < 0 ? err : ESRCH);
  buf[n] = '\0';
  char* p = buf;
  // The whole size, then the resident size. An ended process not yet reaped
  // still has its folder, with no memory left: every size is 0.
  const unsigned long long totalPages = std::strtoull(p, &p, 10);
  const unsigned long long residentPages = std::strtoull(p, nullptr, 10);
  if (totalPages == 0) return posix::ErrnoError("GetProcessMemoryInfo", ESRCH);
  return static_cast<std::uint64_t>(residentPages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

base::Result<std::string> QueryHandle::MainModulePath() const {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(static_cast<int>(handle_), "exe", buf, sizeof buf - 1);
  if (n <= 0) return posix::ErrnoError("GetModuleFileNameExA", n < 0 ? errno : ENOENT);
  // The kernel gives the executable's path with its links resolved.
  std::string path = posix::WindowsPathOfResolved(LinkTarget(buf, n));
  if (path.size() > 259) return base::MakeOsError("GetModuleFileNameExA", 122, "The data area passed to a system call is too small.");
  return path;
}

}  // namespace platform::process
