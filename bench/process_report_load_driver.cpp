// Load driver of the process report, for either build: starts N copies of the
// test helper program as real processes, checks that the report lists at
// least N, then times reports from the start of BuildProcessInfoReport to
// the frame queued on a serial port (the one-second processor window is the
// floor) and the processor time a report costs this process besides that
// window. It then times each platform call the report makes, over all
// processes, to show where the time goes. Made for the Windows build under
// Wine, where Google Benchmark is not built; the native build's figure comes
// from process_report_bench, and this driver gives the same figures natively
// for a like-for-like comparison. The reports run twice: with the description
// cache emptied before each (every version resource read again, the baseline)
// and with it kept from the report before (every report from the second on),
// and the ratios of the medians are printed.
//
// Windows build under Wine (a prefix of its own, COM ports mapped to ptys,
// and the wineserver's own processor time read through Wine's Z: drive):
//   bench/run-wine-driver.sh build/windows/bench/varnel_process_report_load_driver.exe [N] [REPORTS]
// Native build (cmake -DVARNEL_BUILD_BENCH=ON):
//   build/bench/bench/varnel_process_report_load_driver [N] [REPORTS]
// N defaults to 500 and REPORTS to 10 (at least 3). VARNEL_SERVER_SCHEDSTAT may name a
// file whose first number is another process's processor time in
// nanoseconds (a Linux /proc/PID/schedstat): under Wine the wineserver's,
// which does the kernel's share of every process query there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/process_helpers.h"
#include "cpu_times.h"
#include "platform/process.h"
#include "reports/description_cache.h"
#include "reports/process_report.h"
#include "reports/report_test_programs.h"
#include "serial/queue_frame.h"
#include "serial/serial_port.h"
#include "support/serial_peer.h"
#include "support/test_pc.h"

namespace {

namespace process = platform::process;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::OwnCpuMs;
using bench::ServerCpuMs;

// Wall, own processor and server processor time since construction.
struct Meter {
  Clock::time_point wall0 = Clock::now();
  double cpu0 = OwnCpuMs();
  double server0 = ServerCpuMs();
  double wallMs() const { return Ms(Clock::now() - wall0); }
  double cpuMs() const { return OwnCpuMs() - cpu0; }
  double serverMs() const { return server0 < 0 ? -1 : ServerCpuMs() - server0; }
};

// A server processor time for printing: "n/a" where none is read.
std::string ServerText(double ms, int digits = 1) {
  if (ms < 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f ms", digits, ms);
  return text;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

std::size_t ListedProcesses() {
  std::vector<reports::ProcessInfoRecord> records;
  reports::CollectProcessList(records, 0);
  return records.size();
}

// The report's frame goes onto a port whose far end is a pty peer, on Linux
// directly and under Wine through tests/wine/pty_peers.py. Null without one.
struct PortAndPeer {
  testing_support::SerialPeer peer;
  serial::SerialPort port;
};

std::unique_ptr<PortAndPeer> OpenPort() {
  if (!testing_support::SerialPeer::Available()) return nullptr;
  auto link = std::make_unique<PortAndPeer>();
  if (!link->port.Open(link->peer.DevicePath()) || !link->port.ApplyLineSettings()) return nullptr;
  return link;
}

struct ReportRun {
  double wallMs, buildMs, cpuMs, serverMs;
  std::size_t bytes;
};

ReportRun TimeOneReport(PortAndPeer* link) {
  Meter meter;
  const std::string text = reports::BuildProcessInfoReport();
  const double buildMs = meter.wallMs();
  if (link != nullptr) serial::QueueFrame(link->port, text);
  ReportRun run{meter.wallMs(), buildMs, meter.cpuMs(), meter.serverMs(), text.size()};
  // The frame reached the far end before the next report starts.
  if (link != nullptr) link->peer.Read(text.size() + 9, 10000);
  return run;
}

// Each kind of platform call a report makes, made for every process in turn
// and kRepeats times over, so that its wall and processor time can be read
// apart from the others' (processor times are read in 10 ms ticks).
constexpr int kRepeats = 5;

template <typename Body>
void Step(const char* name, Body body) {
  Meter meter;
  std::size_t calls = 0;
  for (int i = 0; i < kRepeats; ++i) calls += body();
  const double wall = meter.wallMs(), cpu = meter.cpuMs(), server = meter.serverMs();
  const double n = calls > 0 ? static_cast<double>(calls) : 1;
  std::printf("  %-28s %6zu calls  wall %8.1f ms  own cpu %7.1f ms  server cpu %10s  per call: %6.3f / %6.3f / %s\n",
              name, calls, wall, cpu, ServerText(server).c_str(), wall / n, cpu / n,
              ServerText(server < 0 ? server : server / n, 3).c_str());
}

void ProfileSteps() {
  std::printf("where a report's time goes (each call over every process, %d times; wall / own cpu / server cpu):\n",
              kRepeats);
  std::vector<process::ProcessEntry> entries;
  Step("Snapshot", [&] {
    if (auto snapshot = process::Snapshot()) entries = std::move(snapshot).value();
    return std::size_t{1};
  });
  std::vector<process::QueryHandle> handles;
  std::vector<std::uint32_t> pids;
  Step("QueryHandle::Open", [&] {
    handles.clear();
    pids.clear();
    for (const auto& entry : entries) {
      auto handle = process::QueryHandle::Open(entry.pid);
      if (!handle) continue;
      handles.push_back(std::move(handle).value());
      pids.push_back(entry.pid);
    }
    return entries.size();
  });
  Step("WorkingSetBytes", [&] {
    for (const auto& handle : handles) (void)handle.WorkingSetBytes();
    return handles.size();
  });
  Step("ReadCpuTimes", [&] {
    for (auto pid : pids) (void)process::ReadCpuTimes(pid);
    return pids.size();
  });
  std::vector<std::string> paths;
  Step("MainModulePath", [&] {
    paths.clear();
    for (const auto& handle : handles) {
      if (auto path = handle.MainModulePath()) paths.push_back(path.value());
    }
    return handles.size();
  });
  Step("GetFileVersionString", [&] {
    std::string description;
    for (const auto& path : paths) core::GetFileVersionString("FileDescription", path, description);
    return paths.size();
  });
  Step("DescriptionCache::Get (kept)", [&] {
    for (const auto& path : paths) (void)reports::ProcessDescriptions().Get(path);
    return paths.size();
  });
  std::vector<reports::ProcessInfoRecord> records;
  reports::CollectProcessList(records, 0);
  Step("FittedProcessInfoReportText", [&] {
    std::size_t dropped = 0;
    (void)reports::FittedProcessInfoReportText(records, reports::kMaxReportPayload, dropped);
    return std::size_t{1};
  });
  std::printf("  (a report opens each process once, reads its processor times twice and every other figure once)\n");
}

struct Series {
  Spread wall, build, cpu, server;
  double cpuMean = 0, serverMean = 0;
  std::size_t bytes = 0;
};

Series RunSeries(const char* label, int reportCount, PortAndPeer* link, bool forgetDescriptions) {
  std::printf("%s:\n", label);
  std::vector<double> wall, build, cpu, server;
  Series out;
  for (int i = 0; i < reportCount; ++i) {
    if (forgetDescriptions) reports::ProcessDescriptions().Clear();
    const ReportRun run = TimeOneReport(link);
    std::printf("report %d: %zu bytes, wall %.1f ms (built in %.1f), own cpu %.1f ms, server cpu %s\n", i + 1,
                run.bytes, run.wallMs, run.buildMs, run.cpuMs, ServerText(run.serverMs).c_str());
    wall.push_back(run.wallMs);
    build.push_back(run.buildMs);
    cpu.push_back(run.cpuMs);
    server.push_back(run.serverMs);
    out.bytes = run.bytes;
  }
  out.wall = SpreadOf(wall);
  out.build = SpreadOf(build);
  out.cpu = SpreadOf(cpu);
  out.server = SpreadOf(server);
  out.cpuMean = Mean(cpu);
  out.serverMean = Mean(server);
  return out;
}

void PrintSeries(const char* tag, const Series& s) {
  std::printf("RESULT %s wall_ms min/median/max=%.1f/%.1f/%.1f (built, median %.1f)\n"
              "RESULT %s own_cpu_ms min/median/max=%.1f/%.1f/%.1f mean %.1f\n",
              tag, s.wall.min, s.wall.median, s.wall.max, s.build.median, tag, s.cpu.min, s.cpu.median, s.cpu.max,
              s.cpuMean);
  if (s.server.min >= 0) {
    std::printf("RESULT %s server_cpu_ms min/median/max=%.1f/%.1f/%.1f mean %.1f\n", tag, s.server.min,
                s.server.median, s.server.max, s.serverMean);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 500;
  const int reportCount = std::max(3, argc > 2 ? std::atoi(argv[2]) : 10);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  testing_support::TestPc pc;
  testing_support::StartedPrograms programs(pc);
  const std::size_t before = ListedProcesses();
  const auto startTime = Clock::now();
  int started = 0;
  for (; started < wanted; ++started) {
    if (programs.Start("varnelBench" + std::to_string(started) + ".exe", "3600") == 0) break;
    if ((started + 1) % 50 == 0) std::printf("started %d helper programs\n", started + 1);
  }
  const std::size_t listed = ListedProcesses();
  std::printf("helper programs started: %d of %d in %.1f s; report lists %zu processes (%zu before)\n", started,
              wanted, Ms(Clock::now() - startTime) / 1000, listed, before);
  if (listed < static_cast<std::size_t>(started)) {
    std::printf("FAIL: the report lists fewer processes than were started\n");
    return 1;
  }

  auto link = OpenPort();
  std::printf(link ? "frames go onto serial port %s\n" : "no serial port: timing BuildProcessInfoReport alone%s\n",
              link ? link->peer.DevicePath().c_str() : "");
  const Series baseline = RunSeries("baseline, every description read again", reportCount, link.get(), true);
  reports::BuildProcessInfoReport(0);  // the first report of a process reads them all
  const Series now = RunSeries("now, descriptions kept", reportCount, link.get(), false);
  std::printf("RESULT helpers=%d listed=%zu payload_bytes=%zu reports=%d window_ms=%u serial=%s\n", started, listed,
              now.bytes, reportCount, static_cast<unsigned>(reports::kCpuWindowMs), link ? "yes" : "no");
  PrintSeries("baseline", baseline);
  PrintSeries("now", now);
  auto ratio = [](const char* what, double a, double b) {
    if (a > 0 && b > 0) std::printf("RESULT ratio %s baseline/now = %.2f\n", what, a / b);
  };
  const double window = static_cast<double>(reports::kCpuWindowMs);
  ratio("wall_ms median", baseline.wall.median, now.wall.median);
  ratio("wall_ms beyond the window, median", baseline.wall.median - window, now.wall.median - window);
  ratio("own_cpu_ms median", baseline.cpu.median, now.cpu.median);
  if (now.server.min >= 0) ratio("server_cpu_ms median", baseline.server.median, now.server.median);
  ProfileSteps();
  return started == wanted ? 0 : 3;
}
