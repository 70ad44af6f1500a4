// What a screenshot request costs the main loop, which is blocked while it
// runs: a 3840x2160 screen to a JPEG file on the simulated USB stick. The X11
// cases read a real Xvfb screen painted with a desktop-like picture; the
// simulated case draws the simulated PC's screen. The target is under 150 ms
// on one core from the request to the file closed; "of_budget" is the share
// of those 150 ms one capture takes in real time (below 1 meets it; shown
// with an "s" by Google Benchmark, but it is a plain ratio).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "actions/screen_capture.h"
#include "core/log.h"
#include "hid/channels.h"
#include "hid/touch_frame.h"
#include "support/fake_mainboard.h"
#include "support/test_pc.h"
#include "support/x_screen.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr double kBudgetMs = 150.0;

// A simulated PC with a removable E:, its log going nowhere.
struct Stick {
  Stick() {
    std::filesystem::create_directories(std::string(std::getenv("VARNEL_PC_ROOT")) + "/drives/E");
    pc.SetSetting("drive.E", "removable");
    pc.SetSetting("display.width", std::to_string(kWidth));
    pc.SetSetting("display.height", std::to_string(kHeight));
    core::DefaultLogger().SetSink([](const std::string&) {});
  }
  ~Stick() { core::DefaultLogger().SetSink(nullptr); }
  testing_support::TestPc pc;
};

void Budget(benchmark::State& state) {
  state.counters["of_budget"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBudgetMs / 1000.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CaptureLoop(benchmark::State& state) {
  for (auto _ : state) {
    const std::string path = actions::MakeScreenshotPath();
    if (!actions::CaptureScreenshot(path)) {
      state.SkipWithError("the capture failed");
      break;
    }
  }
  Budget(state);
}

void BM_CaptureX11Screen(benchmark::State& state) {
  testing_support::XScreen screen(kWidth, kHeight);
  if (!screen.Started() || !screen.PaintBusyPicture()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Stick stick;
  CaptureLoop(state);
}
BENCHMARK(BM_CaptureX11Screen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_CaptureSimulatedScreen(benchmark::State& state) {
  testing_support::NoDisplay noDisplay;
  Stick stick;
  CaptureLoop(state);
}
BENCHMARK(BM_CaptureSimulatedScreen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The whole request on the touch-frame channel: read, capture, reply written.
void BM_TouchScreenshotRequest(benchmark::State& state) {
  testing_support::XScreen screen(kWidth, kHeight);
  if (!screen.Started() || !screen.PaintBusyPicture()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Stick stick;
  testing_support::FakeMainboard board;
  board.AddDevice(testing_support::FakeMainboard::Mainboard(0x28E1, 0xB010, true));
  if (!hid::TouchChannel().Open("sim/touch").ok()) {
    state.SkipWithError("the touch-frame channel did not open");
    return;
  }
  std::vector<std::uint8_t> request(64, 0);
  const std::uint8_t head[] = {0xA1, 0xAA, 0x30, 0x02, 0x02};
  std::copy(std::begin(head), std::end(head), request.begin());
  for (auto _ : state) {
    board.ClearWrites();
    board.SendInput("sim/touch", request);
    hid::PollTouchChannel(0);
    if (board.WritesTo("sim/touch").empty() && !board.WaitForWrites("sim/touch", 1, 1000)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  hid::CloseTouchChannel();
  Budget(state);
}
BENCHMARK(BM_TouchScreenshotRequest)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
