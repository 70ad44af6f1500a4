// 64-byte reports of the TV command and touch-frame channels, as the main
// loop hands them on: the TV information store on a scratch folder with a
// clock the input moves, and the touch-frame request decoding with its replies.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "hid/hid_report.h"
#include "hid/notebook_toolbar.h"
#include "hid/touch_frame.h"
#include "hid/tv_info_store.h"

namespace {

constexpr const char* kFolder = "C:\\ProgramData\\fuzz-hardware\\";

void CheckTouchDecoding(const hid::HidReport& report) {
  const hid::TouchRequest request = hid::ClassifyTouchRequest(report);
  if (request == hid::TouchRequest::Screenshot || request == hid::TouchRequest::ScreenshotExtended) {
    for (bool saved : {false, true}) {
      const hid::HidReport reply = hid::ScreenshotReply(report, saved);
      // Only the reply's own bytes change; the rest of the request stays.
      int changed = 0;
      for (std::size_t i = 0; i < report.size(); ++i) changed += reply[i] != report[i] ? 1 : 0;
      if (changed > 8) std::abort();
    }
  }
  if (report[4] != 0) {
    const hid::ToolbarCommand command = hid::ToolbarCommandFor(report[4]);
    if (command.tag == nullptr || command.parameter == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ScratchMachine();
  fuzzing::ResetFolder(kFolder);
  FuzzedDataProvider input(data, size);
  std::uint32_t tick = input.ConsumeIntegral<std::uint32_t>();
  platform::clock::LocalTime now{};
  now.year = 2026;
  now.month = 1 + input.ConsumeIntegralInRange<int>(0, 11);
  now.day = 1 + input.ConsumeIntegralInRange<int>(0, 30);
  hid::TvInfoClock clock;
  clock.tickCount = [&tick] { return tick; };
  clock.now = [&now] { return now; };
  hid::TvInfoStore store(kFolder, clock);
  while (input.remaining_bytes() > 0) {
    // On the heap and exactly 64 bytes, so a read past the report is caught.
    std::vector<unsigned char> bytes = input.ConsumeBytes<unsigned char>(64);
    bytes.resize(64, 0);
    store.HandleTvInfoReport(bytes.data());
    hid::HidReport report{};
    std::copy(bytes.begin(), bytes.end(), report.begin());
    CheckTouchDecoding(report);
    tick += input.ConsumeIntegralInRange<std::uint32_t>(0, 120000);
    store.TickUseTime();
  }
  return 0;
}
