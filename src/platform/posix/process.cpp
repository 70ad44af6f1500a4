// Real Linux processes from /proc, shown the way a Tool Help snapshot shows them.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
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
#include <optional>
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
  unsigned long long residentPages = 0;  // rss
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
  out.startTime = std::strtoull(p, &p, 10);
  std::strtoull(p, &p, 10);  // vsize
  out.residentPages = std::strtoull(p, nullptr, 10);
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
// of its cost. What a snapshot must notice of a process it listed before is
// only that it ended or that it exec'd another program; each process's
// descriptors are kept for that (as many as the descriptor limit leaves
// room for), and read without formatting its whole stat again:
//   - a pidfd in one epoll set becomes readable when the process ends, also
//     when it stays a zombie (Windows lists no process that has exited);
//   - its comm, read again through a kept descriptor, changes with an exec,
//     and the read fails once the process has been reaped, also when its pid
//     is in use again;
//   - its stat, kept for the report's processor readings.
// The parent id is the one the process had when first seen, as Tool Help
// keeps the creator's id for a process's whole life. /proc itself is listed
// again only when a pid was handed out since the last listing. Kernel
// threads, most of a Linux machine's entries, never exec or match a program
// name: once seen, they are listed from the cache until they end. A process
// whose descriptors could not all be kept has its stat read every time.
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
    exits_ = ::epoll_create1(EPOLL_CLOEXEC);
    // The pid counter read below is the reader's namespace's: it tells about
    // this /proc only when /proc/self names this process.
    char self[32];
    const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      ownProc_ = std::strtoul(self, nullptr, 10) == static_cast<unsigned long>(::getpid());
    }
  }
  ~ProcessCache() {
    for (auto& [pid, e] : names_) CloseHeld(e);
    if (exits_ >= 0) ::close(exits_);
    if (loadavg_ >= 0) ::close(loadavg_);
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

  struct Watched {
    bool kernelThread = false;
    unsigned long long startTime = 0;
  };
  // What the cache knows of `pid` when it is a process the last snapshot
  // watches and that has not ended since; nothing when it is not watched or
  // has ended (its pid may be another's now).
  std::optional<Watched> Running(std::uint32_t pid) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = names_.find(pid);
    if (it == names_.end() || it->second.pidFd < 0) return std::nullopt;
    pollfd ended{it->second.pidFd, POLLIN, 0};
    if (::poll(&ended, 1, 0) != 0) return std::nullopt;
    return Watched{it->second.kernelThread, it->second.startTime};
  }

  base::Result<std::vector<ProcessEntry>> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!Relist()) return base::MakeOsError("CreateToolhelp32Snapshot", errno, "cannot read /proc");
    TakeExits();
    std::vector<ProcessEntry> out;
    out.reserve(listing_.size() + 1);
    out.push_back(ProcessEntry{0, 0, "[System Process]"});
    std::size_t kept = 0;  // listing_ loses the pids found gone from /proc
    for (std::size_t i = 0; i < listing_.size(); ++i) {
      const std::uint32_t pid = listing_[i];
      bool present = true;
      if (const Entry* e = Look(pid, present)) out.push_back(ProcessEntry{pid, e->ppid, e->exeName});
      if (present) listing_[kept++] = pid;
    }
    listing_.resize(kept);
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
  // Insurance against a pid counter misread: a full listing at least this
  // many snapshots apart.
  static constexpr int kMostReusedListings = 20;

  struct Entry {
    unsigned long long startTime = 0;
    std::string comm;
    std::string exeName;
    std::uint64_t seen = 0;
    bool kernelThread = false;
    bool ended = false;  // its pidfd said so
    std::uint32_t ppid = 0;
    int fd = -1;      // the process's stat file, kept open
    int commFd = -1;  // its comm file: tells an exec, and a reaped process
    int pidFd = -1;   // in exits_
  };

  // The pids of /proc, listed again unless no pid was handed out since the
  // last listing; false when /proc cannot be read.
  bool Relist() {
    const long cursor = LastPid();
    if (cursor >= 0 && cursor == listedCursor_ && reusedListings_ < kMostReusedListings) {
      ++reusedListings_;
      return true;
    }
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return false;
    listing_.clear();
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      unsigned long v = std::strtoul(e->d_name, &end, 10);
      if (*end == '\0' && v > 0 && v <= 0xFFFFFFFFul) listing_.push_back(static_cast<std::uint32_t>(v));
    }
    ::closedir(d);
    std::sort(listing_.begin(), listing_.end());
    // The counter was read before the listing: a pid handed out since makes
    // the next snapshot list again.
    listedCursor_ = cursor;
    reusedListings_ = 0;
    return true;
  }

  // The last pid handed out (the last field of /proc/loadavg); -1 when it
  // cannot be told.
  long LastPid() {
    if (!ownProc_) return -1;
    if (loadavg_ < 0) loadavg_ = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (loadavg_ < 0) return -1;
    char buf[128];
    const ssize_t n = ::pread(loadavg_, buf, sizeof buf - 1, 0);
    if (n <= 0) return -1;
    buf[n] = '\0';
    const char* last = std::strrchr(buf, ' ');
    return last == nullptr ? -1 : std::strtol(last + 1, nullptr, 10);
  }

  // Marks the processes whose pidfd became readable: they have ended.
  void TakeExits() {
    if (exits_ < 0) return;
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(exits_, events, 64, 0);
      for (int i = 0; i < n; ++i) {
        const auto pid = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
        const int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
        auto it = names_.find(pid);
        if (it != names_.end() && it->second.pidFd == fd) {
          it->second.ended = true;
          ClosePidFd(it->second);  // out of the set, so it is told once
        }
      }
      if (n < 64) return;
    }
  }

  // What to list `pid` as, or null when it is not listed: it has ended, or
  // could not be read. `present` turns false once the pid is gone from /proc.
  const Entry* Look(std::uint32_t pid, bool& present) {
    auto it = names_.find(pid);
    if (it == names_.end()) return LookFresh(pid, present);
    Entry& e = it->second;
    if (e.kernelThread && !e.ended) {
      e.seen = generation_;
      return &e;
    }
    if (!e.ended && e.commFd >= 0 && e.pidFd >= 0) {
      char buf[64];
      const ssize_t n = ::pread(e.commFd, buf, sizeof buf, 0);
      if (n > 0) {
        // The kernel ends comm with a newline.
        const auto len = static_cast<std::size_t>(buf[n - 1] == '\n' ? n - 1 : n);
        if (e.comm.size() == len && e.comm.compare(0, len, buf, len) == 0) {
          e.seen = generation_;
          return &e;
        }
        // An exec: the stat says what it is now.
        Stat st;
        if (RereadStat(e.fd, st) && !Ended(st)) {
          Update(e, pid, st);
          return &e;
        }
      }
    } else if (!e.ended && e.fd >= 0) {
      Stat st;
      if (RereadStat(e.fd, st)) {
        if (Ended(st)) return nullptr;  // not seen: forgotten after this snapshot
        Update(e, pid, st);
        return &e;
      }
    }
    // Ended, reaped (its pid may be another's now), or nothing kept: read
    // afresh, so a pid in use again is seen at once.
    CloseHeld(e);
    names_.erase(it);
    return LookFresh(pid, present);
  }

  // A pid the cache holds nothing of: its stat is read, and its descriptors
  // kept while there is room.
  const Entry* LookFresh(std::uint32_t pid, bool& present) {
    // The pidfd first: if its process still runs once the files are open,
    // they are that process's.
    const bool room = exits_ >= 0 && held_ + 3 <= heldLimit_;
    int pidFd = room ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)) : -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    Stat st;
    char buf[1024];
    if (fd < 0 || !ParseStatText(buf, ::read(fd, buf, sizeof buf - 1), st) || Ended(st)) {
      // Zombies have ended; Windows lists no process that has exited.
      present = fd >= 0;
      if (fd >= 0) ::close(fd);
      if (pidFd >= 0) ::close(pidFd);
      return nullptr;
    }
    int commFd = -1;
    if (pidFd >= 0 && !st.kernelThread) {
      std::snprintf(path, sizeof path, "/proc/%u/comm", pid);
      commFd = ::open(path, O_RDONLY | O_CLOEXEC);
    }
    if (pidFd >= 0 && !Watch(pid, pidFd, commFd >= 0 || st.kernelThread)) {
      // Its stat is read each time instead.
      ::close(pidFd);
      pidFd = -1;
      if (commFd >= 0) ::close(commFd);
      commFd = -1;
    }
    Entry& e = names_[pid];
    e.pidFd = pidFd;
    e.commFd = commFd;
    held_ += (pidFd >= 0 ? 1 : 0) + (commFd >= 0 ? 1 : 0);
    // A kernel thread's stat is never read again.
    if (!st.kernelThread && held_ < heldLimit_) {
      e.fd = fd;
      ++held_;
    } else {
      ::close(fd);
    }
    e.exeName = ExeName(pid, st.comm);
    e.startTime = st.startTime;
    e.ppid = st.ppid;
    e.comm = st.comm;
    e.kernelThread = st.kernelThread;
    e.seen = generation_;
    return &e;
  }

  // Puts a new process's pidfd in the set of exits; false when it ended
  // meanwhile, its files are not all there, or the set refuses it.
  bool Watch(std::uint32_t pid, int pidFd, bool filesKept) {
    pollfd ended{pidFd, POLLIN, 0};
    if (!filesKept || ::poll(&ended, 1, 0) != 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = (static_cast<std::uint64_t>(pid) << 32) | static_cast<std::uint32_t>(pidFd);
    return ::epoll_ctl(exits_, EPOLL_CTL_ADD, pidFd, &ev) == 0;
  }

  // A process read again through its kept stat.
  void Update(Entry& e, std::uint32_t pid, const Stat& st) {
    if (e.startTime != st.startTime || e.comm != st.comm) e.exeName = ExeName(pid, st.comm);
    e.seen = generation_;
    e.startTime = st.startTime;
    e.comm = st.comm;
  }

  void ClosePidFd(Entry& e) {
    if (e.pidFd < 0) return;
    ::epoll_ctl(exits_, EPOLL_CTL_DEL, e.pidFd, nullptr);
    ::close(e.pidFd);
    e.pidFd = -1;
    --held_;
  }

  void CloseHeld(Entry& e) {
    ClosePidFd(e);
    for (int* fd : {&e.fd, &e.commFd}) {
      if (*fd < 0) continue;
      ::close(*fd);
      *fd = -1;
      --held_;
    }
  }

  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> names_;
  std::vector<std::uint32_t> listing_;
  long listedCursor_ = -1;
  int reusedListings_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t held_ = 0;
  std::size_t heldLimit_ = 0;
  int exits_ = -1;
  int loadavg_ = -1;
  bool ownProc_ = false;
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

base::Result<std::vector<ProcessEntry>> Snapshot() { return Cache().Take(); }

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
  // Kernel threads are the system's own, as the System process is on
  // Windows, and an ended process cannot be opened there either. A process
  // that its pidfd says still runs holds its pid, so it is the one the folder
  // just opened belongs to.
  handle.pid_ = pid;
  if (const auto watched = Cache().Running(pid)) {
    if (watched->kernelThread) return base::MakeOsError("OpenProcess", 5, "Access is denied.");
    handle.startTime_ = watched->startTime;
    return handle;
  }
  Stat st;
  if (!ReadStatAt(dir, st) || Ended(st) || st.kernelThread) {
    return base::MakeOsError("OpenProcess", 5, "Access is denied.");
  }
  handle.startTime_ = st.startTime;
  return handle;
}

QueryHandle::QueryHandle(QueryHandle&& other) noexcept
    : handle_(other.handle_), pid_(other.pid_), startTime_(other.startTime_) {
  other.handle_ = -1;
}

QueryHandle& QueryHandle::operator=(QueryHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    pid_ = other.pid_;
    startTime_ = other.startTime_;
    other.handle_ = -1;
  }
  return *this;
}

QueryHandle::~QueryHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Result<std::uint64_t> QueryHandle::WorkingSetBytes() const {
  static const auto pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // The stat the snapshot keeps, while it is still this process's (the same
  // start), holds the same resident size as statm, at one read.
  Stat st;
  if (Cache().ReadKept(pid_, st) && st.startTime == startTime_ && !Ended(st)) return st.residentPages * pageBytes;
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
  return static_cast<std::uint64_t>(residentPages) * pageBytes;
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
