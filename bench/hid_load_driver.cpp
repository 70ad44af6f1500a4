// Load driver of the HID link: how long a main-loop pass takes with 500 other
// processes running, how soon a report from the mainboard is handled, and the
// idle CPU of the real service with both channels open. Prints the figures of
// the loop as it runs (a pass waits on the TV command channel, scans on their
// own thread) beside those of the fixed 10 ms pause with inline scans, and of
// a baseline service executable when one is given (e.g. built from an earlier
// commit), with the ratios.
//
// Usage: varnel_hid_load_driver [seconds per measurement, default 10] [baseline service executable]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/process_helpers.h"
#include "hid/channels.h"
#include "hid/whiteboard_paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "service/main_loop.h"
#include "support/fake_mainboard.h"
#include "support/machine_lock.h"
#include "support/test_pc.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FakeMainboard;

struct Stats {
  double mean = 0, p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

Stats Summarise(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  s.p50 = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

void Print(const char* what, const Stats& s, const char* unit) {
  std::printf("%-44s n=%-6zu mean %8.3f  p50 %8.3f  p99 %8.3f  max %8.3f %s\n", what, s.n, s.mean, s.p50, s.p99,
              s.max, unit);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Copies the sleeper under name into the simulated PC and starts count of them.
std::vector<std::uint32_t> StartIdleProcesses(const testing_support::TestPc& pc, int count) {
  std::string exe = pc.Scratch() + "benchIdle.exe";
  std::filesystem::copy_file(VARNEL_SLEEPER_BIN, platform::files::NativePath(exe),
                             std::filesystem::copy_options::overwrite_existing);
  auto before = testing_support::ProcessIds("benchIdle.exe");
  for (int i = 0; i < count; ++i) platform::shell::Open(exe, "open", "600", "", platform::shell::WindowMode::Hidden);
  std::vector<std::uint32_t> pids;
  for (int tries = 0; tries < 200; ++tries) {
    pids.clear();
    for (auto p : testing_support::ProcessIds("benchIdle.exe")) {
      if (std::find(before.begin(), before.end(), p) == before.end()) pids.push_back(p);
    }
    if (static_cast<int>(pids.size()) >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pids;
}

// Pass times of the main loop with both channels open and idle, at the
// loop's own cadence (a 10 ms pause between passes, not timed).
void MeasurePasses(service::MainLoop& loop, int seconds) {
  std::vector<double> passes;
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    auto t0 = Clock::now();
    loop.RunPass();
    passes.push_back(Ms(Clock::now() - t0));
    platform::clock::SleepMs(10);
  }
  Print("main-loop pass, excluding its 10 ms pause", Summarise(passes), "ms");
}

// Time from the mainboard's send to the loop having read and dispatched the
// report (its receive line in the log), reports at random moments. Byte 6
// numbers them, and the receive line shows byte 6.
Stats MeasureReportLatency(service::MainLoop& loop, FakeMainboard& board, int seconds, const char* label) {
  std::mutex m;
  Clock::time_point sentAt[256];
  std::vector<double> latency;
  int sent = 0;
  core::DefaultLogger().SetSink([&](const std::string& line) {
    if (line.find("接收机芯发来的报文数据") == std::string::npos) return;
    auto now = Clock::now();
    unsigned seq = 0;
    if (std::sscanf(line.c_str() + line.rfind("0x"), "0x%02X", &seq) != 1) return;
    std::lock_guard<std::mutex> g(m);
    latency.push_back(Ms(now - sentAt[seq & 0xFF]));
  });
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gap(20, 80);
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
      std::uint8_t seq = static_cast<std::uint8_t>(sent++);
      {
        std::lock_guard<std::mutex> g(m);
        sentAt[seq] = Clock::now();
      }
      board.SendInput("sim/tv", testing_support::Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09, seq}));
    }
  });
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) loop.Step();
  stop = true;
  sender.join();
  for (int i = 0; i < 5; ++i) loop.Step();
  core::DefaultLogger().SetSink(nullptr);
  // A report that arrives while another is being handled is drained in the
  // same pass without a receive line; it is not counted.
  std::lock_guard<std::mutex> g(m);
  std::printf("%s: %d reports sent, %zu seen first in their pass\n", label, sent, latency.size());
  Stats s = Summarise(latency);
  Print("report sent -> read and dispatched", s, "ms");
  return s;
}

// The mainboard's first report to a loop, so that it sends no presence codes.
void FirstReportFor(service::MainLoop& loop, FakeMainboard& board) {
  board.SendInput("sim/tv", testing_support::Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09}));
  for (int i = 0; i < 10 && !loop.firstReportSeen(); ++i) loop.Step();
}

// CPU time of a process from /proc/<pid>/stat (utime + stime), in clock ticks.
long CpuTicks(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text) || text.rfind(')') == std::string::npos) return -1;
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Run time of each thread of a process from /proc/<pid>/task/<tid>/schedstat, in
// nanoseconds: finer than the stat's clock ticks, and it says which thread costs what.
std::vector<std::pair<std::uint32_t, unsigned long long>> ThreadRunNs(std::uint32_t pid) {
  std::vector<std::pair<std::uint32_t, unsigned long long>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(e.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) out.emplace_back(static_cast<std::uint32_t>(std::stoul(e.path().filename().string())), ns);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The idle service's share of one core, in percent (negative when it could not be measured).
double MeasureIdleService(FakeMainboard& board, int seconds, const char* load, const std::string& binary) {
  // Other services of that name may run on the machine: ours is the new one.
  std::string name = std::filesystem::path(binary).filename().string();
  auto before = testing_support::ProcessIds(name);
  platform::shell::Open(platform::files::WindowsPath(binary), "open", "", "", platform::shell::WindowMode::Hidden);
  std::uint32_t pid = 0;
  for (int i = 0; i < 100 && pid == 0; ++i) {
    for (auto p : testing_support::ProcessIds(name)) {
      if (std::find(before.begin(), before.end(), p) == before.end()) pid = p;
    }
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid == 0) {
    std::printf("the service did not start\n");
    return -1;
  }
  board.WaitForOpen("sim/tv", 1, 10000);
  board.WaitForOpen("sim/touch", 1, 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The first report ends the presence codes: from then on no traffic.
  board.SendInput("sim/tv", testing_support::Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto writesBefore = board.Writes().size();
  std::printf("measuring the idle service, pid %u, for %d s...\n", pid, seconds);
  std::fflush(stdout);
  long t0 = CpuTicks(pid);
  const auto threads0 = ThreadRunNs(pid);
  auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long t1 = CpuTicks(pid);
  const auto threads1 = ThreadRunNs(pid);
  if (t0 < 0 || t1 < 0) {
    std::printf("the service ended early\n");
    return -1;
  }
  double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  double cpu = static_cast<double>(t1 - t0) / 100.0;  // USER_HZ is 100 on Linux
  std::printf("idle service (%s), both channels open, %s: %.2f %% of one core (%.2f s CPU in %.1f s; %zu reports written)\n",
              binary.c_str(), load, 100.0 * cpu / wall, cpu, wall, board.Writes().size() - writesBefore);
  // The main thread's id is the process's; the others follow in the order they started.
  for (const auto& [tid, ns] : threads1) {
    auto was = std::find_if(threads0.begin(), threads0.end(), [&](const auto& t) { return t.first == tid; });
    const unsigned long long before = was == threads0.end() ? 0 : was->second;
    std::printf("  thread %u%s: %.3f %% of one core\n", tid, tid == pid ? " (main)" : "",
                100.0 * static_cast<double>(ns - before) / 1e9 / wall);
  }
  platform::process::Terminate(pid, 0);
  // The next start must find the channels free again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return 100.0 * cpu / wall;
}

void PrintRatio(const char* what, double before, double after) {
  if (before > 0 && after > 0) std::printf("ratio %-40s baseline / now = %.1f\n", what, before / after);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string baselineBinary = argc > 2 ? argv[2] : "";
  // The service started here listens on the local server's fixed port and
  // watches the whiteboard programs: the tests' locks keep them out of a
  // test run's way (in the tests' order).
  std::printf("waiting for the machine's locks of the whiteboard programs and of port 9090...\n");
  std::fflush(stdout);
  testing_support::MachineLock programsLock{testing_support::kWhiteboardProgramsLock};
  testing_support::MachineLock portLock{testing_support::kServerPortLock};
  testing_support::TestPc pc;
  FakeMainboard board;
  board.AddDevice(FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  // The whiteboard suite registered but not installed: the installed check
  // tests its path on every pass, as on most panels.
  hid::Paths().StarterPath = "C:\\Program Files (x86)\\Morva\\Starter.exe";
  platform::files::MakeDirectory("C:\\Program Files (x86)");
  platform::files::MakeDirectory("C:\\Program Files (x86)\\Morva");

  std::printf("starting 500 idle processes...\n");
  auto idle = StartIdleProcesses(pc, 500);
  // They sleep 600 s at most; ended here on every way out of main.
  struct Reaper {
    std::vector<std::uint32_t>& pids;
    ~Reaper() {
      for (auto pid : pids) platform::process::ForceKillTree(pid);
    }
  } reaper{idle};
  auto snap = platform::process::Snapshot();
  std::printf("%zu idle processes; %zu processes in a snapshot\n", idle.size(), snap ? snap.value().size() : 0);

  core::DefaultLogger().SetSink([](const std::string&) {});
  service::MainLoop loop(false, service::MainLoop::Pacing::FixedPause);
  while (!hid::TvChannel().IsOpen() || !hid::TouchChannel().IsOpen()) {
    loop.RunPass();
    platform::clock::SleepMs(10);
  }
  // The mainboard's first report: no presence code from here on.
  board.SendInput("sim/tv", testing_support::Report({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09}));
  for (int i = 0; i < 10; ++i) {
    loop.RunPass();
    platform::clock::SleepMs(10);
  }
  core::DefaultLogger().SetSink(nullptr);

  // The process scan alone, for reference.
  std::vector<double> scans;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    auto s = platform::process::Snapshot();
    scans.push_back(Ms(Clock::now() - t0));
  }
  Print("process snapshot (runs once per 500 ms)", Summarise(scans), "ms");

  core::DefaultLogger().SetSink([](const std::string&) {});
  MeasurePasses(loop, seconds);
  core::DefaultLogger().SetSink(nullptr);
  // The same loop state, paced both ways on the same open channels.
  const Stats fixed = MeasureReportLatency(loop, board, seconds, "fixed 10 ms pause, inline scans (baseline)");
  service::MainLoop waiting(false, service::MainLoop::Pacing::WaitOnChannel);
  core::DefaultLogger().SetSink([](const std::string&) {});
  FirstReportFor(waiting, board);
  core::DefaultLogger().SetSink(nullptr);
  const Stats now = MeasureReportLatency(waiting, board, seconds, "waiting on the TV command channel (now)");
  PrintRatio("report latency p50", fixed.p50, now.p50);
  PrintRatio("report latency p99", fixed.p99, now.p99);
  PrintRatio("report latency max", fixed.max, now.max);

  hid::CloseTvChannel();
  hid::CloseTouchChannel();
  const double idleNow = MeasureIdleService(board, seconds, "500 other processes", VARNEL_SERVICE_BIN);
  if (!baselineBinary.empty()) {
    PrintRatio("idle CPU, 500 other processes", MeasureIdleService(board, seconds, "500 other processes", baselineBinary),
               idleNow);
  }
  for (auto pid : idle) platform::process::ForceKillTree(pid);
  idle.clear();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto rest = platform::process::Snapshot();
  char label[64];
  std::snprintf(label, sizeof label, "%zu processes in all", rest ? rest.value().size() : 0);
  const double restNow = MeasureIdleService(board, seconds, label, VARNEL_SERVICE_BIN);
  if (!baselineBinary.empty()) {
    PrintRatio("idle CPU, few processes", MeasureIdleService(board, seconds, label, baselineBinary), restNow);
  }
  return 0;
}
