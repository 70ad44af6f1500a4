// Speed of the process report among 500 processes: the time from the start
// of a report to its frame being queued on a port (the one-second processor
// window is the floor), and the processor time the report costs besides that
// window. The processes are real: copies of the test helper program, started
// until the report lists at least 500. Run twice: with the description cache
// emptied before every report (every version resource read again, as before
// the cache) and with it kept from report to report.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/description_cache.h"
#include "reports/process_report.h"
#include "reports/report_test_programs.h"
#include "serial/queue_frame.h"
#include "serial/serial_port.h"
#include "support/serial_peer.h"
#include "support/test_pc.h"

namespace {

constexpr std::size_t kProcesses = 500;

std::size_t ListedProcesses() {
  std::vector<reports::ProcessInfoRecord> records;
  reports::CollectProcessList(records, 0);
  return records.size();
}

// TestPc::InstallSleeper copies the helper from beside the running program
// (the benchmarks are of the native build only).
void PlaceSleeperBesideThisProgram() {
  std::error_code ec;
  const auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  std::filesystem::copy_file(VARNEL_SLEEPER_BIN, dir / "varnel_test_sleeper.exe",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) std::fprintf(stderr, "cannot copy the helper program: %s\n", ec.message().c_str());
}

void BM_ProcessReportBuiltAndQueued(benchmark::State& state) {
  const bool keepDescriptions = state.range(0) != 0;
  PlaceSleeperBesideThisProgram();
  testing_support::TestPc pc;
  testing_support::StartedPrograms programs(pc);
  for (int i = 0; ListedProcesses() < kProcesses && i < 1000; ++i) {
    if (programs.Start("varnelBench" + std::to_string(i) + ".exe", "600") == 0) break;
  }
  const std::size_t listed = ListedProcesses();
  if (listed < kProcesses) {
    state.SkipWithError("fewer than 500 processes could be started");
    return;
  }
  testing_support::SerialPeer peer;
  serial::SerialPort port;
  if (!port.Open(peer.DevicePath()) || !port.ApplyLineSettings()) {
    state.SkipWithError("no serial port");
    return;
  }
  double cpuSeconds = 0;
  std::size_t bytes = 0;
  reports::BuildProcessInfoReport(0);  // the first report of a run reads every description
  for (auto _ : state) {
    if (!keepDescriptions) {
      state.PauseTiming();
      reports::ProcessDescriptions().Clear();
      state.ResumeTiming();
    }
    const std::clock_t c0 = std::clock();
    std::string text = reports::BuildProcessInfoReport();
    serial::QueueFrame(port, text);
    cpuSeconds += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    bytes = text.size();
    state.PauseTiming();
    peer.Read(bytes + 9, 10000);  // the frame reached the far end
    state.ResumeTiming();
  }
  state.counters["processes"] = static_cast<double>(listed);
  state.counters["payload_bytes"] = static_cast<double>(bytes);
  state.counters["cpu_s_per_report"] = cpuSeconds / static_cast<double>(state.iterations());
  state.counters["window_s"] = reports::kCpuWindowMs / 1000.0;
}
BENCHMARK(BM_ProcessReportBuiltAndQueued)
    ->ArgName("descriptions_kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
