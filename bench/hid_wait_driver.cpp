// Load driver of the main loop's read of the TV command channel, for either build, over the fake
// hidapi that behaves as hidapi's Windows backend (tests/hidapi): the read that waits for a report
// (hid_read_timeout, in slices) against the old non-blocking read with a 10 ms pause. Prints, for
// both, the time from a report's arrival to the read's return and the processor time the reading
// thread costs while nothing arrives, with the ratios. Under Wine every wait on the read's event is
// a wineserver request, so there the idle figure includes the server's processor time.
//
//   build/bench/bench/varnel_hid_wait_driver [seconds per measurement, default 10]
//   bench/run-wine-driver.sh build/windows/bench/varnel_hid_wait_driver.exe [seconds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "cpu_times.h"
#include "hid/channels.h"
#include "hidapi/fake_hidapi.h"
#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTvPath = "fake/tv";
constexpr std::uint32_t kPassWaitMs = 100;  // the loop's longest wait (service::kTouchPollMs)

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::OwnCpuMs;
using bench::ServerCpuMs;

// One read as the loop makes it: waiting, or non-blocking after a 10 ms pause.
int ReadOnce(bool waiting, hid::HidReport& buffer) {
  if (waiting) return hid::ReadTvReport(buffer, kPassWaitMs);
  platform::clock::SleepMs(10);
  return hid::ReadTvReport(buffer, 0);
}

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t reports = 0;
  double idleCpuPercent = 0, idleServerPercent = -1;
};

Figures Measure(bool waiting, int seconds) {
  Figures f;
  // Reports at random moments; the reading thread notes when each came out.
  std::mutex m;
  Clock::time_point sentAt;
  std::vector<double> latency;
  std::atomic<bool> stop{false};
  std::thread board([&] {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> gap(20, 80);
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
      std::lock_guard<std::mutex> g(m);
      sentAt = Clock::now();
      hid::HidReport r = hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x30, 0x09});
      fake_hidapi::Input(kTvPath, std::vector<std::uint8_t>(r.begin(), r.end()));
    }
  });
  hid::HidReport buffer{};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (ReadOnce(waiting, buffer) != hid::kReportRead) continue;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(m);
    latency.push_back(Ms(now - sentAt));
  }
  stop = true;
  board.join();
  while (ReadOnce(false, buffer) == hid::kReportRead) {
  }
  std::sort(latency.begin(), latency.end());
  f.reports = latency.size();
  if (!latency.empty()) {
    f.p50 = latency[latency.size() / 2];
    f.p99 = latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
    f.max = latency.back();
  }
  // Nothing arriving: what the reading alone costs.
  const double cpu0 = OwnCpuMs(), server0 = ServerCpuMs();
  const auto w0 = Clock::now();
  while (Clock::now() < w0 + std::chrono::seconds(seconds)) ReadOnce(waiting, buffer);
  const double wall = Ms(Clock::now() - w0);
  f.idleCpuPercent = 100.0 * (OwnCpuMs() - cpu0) / wall;
  if (server0 >= 0) f.idleServerPercent = 100.0 * (ServerCpuMs() - server0) / wall;
  return f;
}

void Print(const char* label, const Figures& f) {
  std::printf("%-44s %5zu reports: arrival -> read p50 %7.3f  p99 %7.3f  max %7.3f ms; idle %.3f %% of a core",
              label, f.reports, f.p50, f.p99, f.max, f.idleCpuPercent);
  if (f.idleServerPercent >= 0) std::printf(" + wineserver %.3f %%", f.idleServerPercent);
  std::printf("\n");
}

void Ratio(const char* what, double before, double now) {
  if (before > 0 && now > 0) std::printf("RESULT ratio %-24s baseline/now = %.2f\n", what, before / now);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  core::DefaultLogger().SetSink([](const std::string&) {});
  fake_hidapi::Collection tv;
  tv.path = kTvPath;
  fake_hidapi::AddCollection(tv);
  if (!hid::TvChannel().Open(kTvPath)) {
    std::printf("FAIL: the fake TV command channel did not open\n");
    return 1;
  }
  const Figures old = Measure(false, seconds);
  const Figures now = Measure(true, seconds);
  Print("baseline: 10 ms pause, non-blocking read", old);
  const std::string label = "now: read waiting up to " + std::to_string(kPassWaitMs) + " ms";
  Print(label.c_str(), now);
  Ratio("latency p50", old.p50, now.p50);
  Ratio("latency p99", old.p99, now.p99);
  Ratio("idle cpu", old.idleCpuPercent, now.idleCpuPercent);
  if (now.idleServerPercent >= 0) Ratio("idle wineserver cpu", old.idleServerPercent, now.idleServerPercent);
  const auto violations = fake_hidapi::Violations();
  for (const auto& v : violations) std::printf("FAIL: %s\n", v.c_str());
  hid::CloseTvChannel();
  return violations.empty() ? 0 : 1;
}
