// The main loop, on the main thread for the life of the process: reads the TV command channel,
// services the touch-frame channel, watches the whiteboard applications and tells the mainboard
// their state. While the TV command channel is open a pass starts by waiting on it for a report,
// up to the next moment a timer of the loop needs; otherwise a pass follows a 10 ms pause. Its
// decisions are the pure functions below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hid/hid_report.h"
#include "hid/process_scan.h"
#include "platform/process.h"
#include "service/running_scan.h"

namespace service {

// What one pass found, as the status decision needs it.
struct StatusInputs {
  int readResult = 0;            // last ReadTvReport of the pass: 1, 2 or 3
  bool mScheme = false;          // MScheme() == 1
  int whiteboardInstalled = 0;   // 1 when SMART Notebook or the whiteboard suite is installed
  std::uint32_t runningId = 0;   // SmartShortcuts.exe, else SoftShortcuts.exe, else 0
  std::uint32_t softId = 0;      // SoftShortcuts.exe as last scanned
};

// What the decision keeps from pass to pass.
struct StatusMemory {
  int previousAvailable = 0;
  int previousWhiteboardInstalled = 0;
  std::uint32_t previousSoftId = 0;
  int lastCombinedCode = -1;  // M scheme: 0 to 3 once sent
};

// The status codes this pass sends, in order, and the memory for the next
// pass. A code counts as sent once decided, whether or not the channel took
// it. M scheme: 0xCC then 0xC0 + combined state when the channel has become
// usable, else 0xC0 + combined state when it changed. Other scheme: 0xC2/0xC3
// (SoftShortcuts.exe runs or not) then 0xC0/0xC1 (installed or not) when the
// channel has become usable, else each when its own fact changed.
std::vector<std::uint8_t> DecideStatusCodes(const StatusInputs& in, StatusMemory& memory);

struct RunningState {
  std::uint32_t runningId = 0;
  std::uint32_t softId = 0;
};

// The running check over one scan: SmartShortcuts.exe first; only when it
// does not run is SoftShortcuts.exe's id taken (else the old soft id stays).
RunningState DecideRunning(std::uint32_t smartPid, std::uint32_t softPid, std::uint32_t softIdBefore);

// The process scan of the running check runs at most this often; the passes
// between reuse its result.
inline constexpr std::uint32_t kProcessScanMs = 500;
bool ProcessScanDue(bool scannedBefore, std::uint32_t lastScanTick, std::uint32_t now);

// Until the mainboard's first report the presence code goes out at most this
// often, the first one at once: a pass takes about 10 ms, and one code a pass
// flooded the channel.
inline constexpr std::uint32_t kPresenceMs = 500;
bool PresenceDue(bool sentBefore, std::uint32_t lastSentTick, std::uint32_t now);

// While the TV command channel is open, the touch-frame channel is polled at
// least this often: a pass waits on the TV command channel no longer. Within
// kTouchBusyMs of a report on it an exchange is going on, and it is polled
// every kTouchBusyPollMs.
inline constexpr std::uint32_t kTouchPollMs = 100;
inline constexpr std::uint32_t kTouchBusyPollMs = 10;
inline constexpr std::uint32_t kTouchBusyMs = 1000;
// While a scan runs on its thread, the loop looks for its result this often.
inline constexpr std::uint32_t kScanResultPollMs = 5;

// What the wait of the next pass depends on.
struct WaitInputs {
  std::uint32_t now = 0;
  bool presenceActive = false;  // the first report has not come: presence codes go on
  bool presenceSent = false;
  std::uint32_t lastPresenceTick = 0;
  bool scanned = false;
  std::uint32_t lastScanTick = 0;
  bool scanPending = false;  // asked of the scanning thread, result not yet taken
  bool touchReportSeen = false;
  std::uint32_t lastTouchReportTick = 0;
};

// How long the next pass may wait on the TV command channel for a report: up
// to the first moment a timer of the loop is due (the presence code, the next
// process scan, a scan's result), and never longer than the touch-frame
// channel's poll.
std::uint32_t PassWaitMs(const WaitInputs& in);

class MainLoop {
 public:
  enum class Pacing {
    WaitOnChannel,  // a pass waits on the open TV command channel; scans on their own thread
    FixedPause,     // every pass followed by a 10 ms pause, scans inline (the load drivers' baseline)
  };

  // starterInstalled: the start-up check of the whiteboard suite's Starter.exe.
  // snapshot: where the running check takes its process lists; a test gives
  // its own list, so that it sees only the programs it gives the loop.
  explicit MainLoop(bool starterInstalled, Pacing pacing = Pacing::WaitOnChannel,
                    hid::ProcessSnapshot snapshot = platform::process::Snapshot);

  // One pass of the loop. waitMs: how long its first read of the TV command
  // channel may wait for a report (0: not at all). Scans inline unless Step
  // has started the scanning thread.
  void RunPass(std::uint32_t waitMs = 0);

  // One pass with its wait or pause, as Run makes them.
  void Step();

  // Steps; never returns.
  [[noreturn]] void Run();

  // Set once the mainboard's first full report has been read; never cleared.
  bool firstReportSeen() const { return firstReportSeen_; }

 private:
  void HandleReport(hid::HidReport& buffer);
  void StartStarter(std::uint8_t key);
  void CheckInstalled();
  void CheckRunning();
  void SendPresence();

  hid::ProcessSnapshot snapshot_;
  bool notebookInstalled_ = false;
  bool starterInstalled_;
  int whiteboardInstalled_;
  RunningState running_;
  StatusMemory status_;
  bool firstReportSeen_ = false;
  bool presenceSent_ = false;
  std::uint32_t lastPresenceTick_ = 0;
  bool scanned_ = false;
  std::uint32_t lastScanTick_ = 0;
  Pacing pacing_;
  std::unique_ptr<RunningScan> scanner_;  // made by the first waiting Step
};

}  // namespace service
