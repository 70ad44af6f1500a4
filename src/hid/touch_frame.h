// The touch-frame channel, polled and opened on demand by the main loop (main thread only): its
// requests answered, the service announced on the TV command channel, and whether the channel
// could be opened published in the registry.
#pragma once

#include <cstdint>

#include "hid/hid_channel.h"
#include "hid/hid_report.h"

namespace hid {

enum class TouchRequest {
  None,                // nothing read, or no request the PC answers
  WhiteboardQuery,     // A1 AA 30 02 01
  Screenshot,          // A1 AA 30 02 02
  ScreenshotExtended,  // F0 55 AA 6C 3B 02 02
  Resolution,          // A1 AA 30 02 03
  ResolutionExtended,  // F0 55 AA 6C 3B 02 03
  Keyboard,            // A1 AA 30 02 06
  Volume,              // A1 AA 30 02 07 pp
  StatusBar,           // A1 AA 30 03 0A op
  VersionAnswer,       // A1 55 C1 01, the kind letter in byte 10
};

// Which request a report read from the touch-frame channel is.
TouchRequest ClassifyTouchRequest(const HidReport& report);

// The screenshot reply, built in the request: A1 AA 30 02 02 rr for the short
// form, F1 55 AA EC 3B 02 01 rr (no checksum) for the extended form; the other
// bytes keep their values. rr = 1 when the picture was saved, else 0.
HidReport ScreenshotReply(const HidReport& request, bool saved);

// True when the result of an open attempt is to be logged and published:
// every success, and a failure only when the attempt before it (since the
// channel was last closed) was not a failure too.
bool ShouldReportOpenResult(const OpenHistory& before, bool opened);

// Closes the channel if the unplug handler marked it closed, opens it when it
// is closed (at most every 500 ms while the device is absent), reads one
// report without waiting and answers it.
// whiteboardInstalled: the main loop's value, 1 = installed. False when the
// channel is not open after the open attempt.
bool PollTouchChannel(int whiteboardInstalled);

// When PollTouchChannel last read a report (main thread).
struct TouchActivity {
  bool seen = false;
  std::uint32_t tick = 0;  // TickCount
};
TouchActivity LastTouchReport();

// Writes A1 AA 30 02 01 ff on the touch-frame channel, ff = 1 when installed.
void ReplyWhiteboardState(int whiteboardInstalled);

// While the TV command channel is open: F1 55 AA EC 3B 04 and, 100 ms later,
// F1 55 AA EC 3B 01 ff, both checksummed, on the TV command channel.
void AnnounceServiceStarted(int whiteboardInstalled);

// Sets "MORVA" under HKLM "Software\VarnelService\admin" (64-bit view) to flag.
void PublishTouchState(std::uint32_t flag);

}  // namespace hid
