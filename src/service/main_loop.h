// The main loop, on the main thread for the life of the process, one pass every 10 ms: reads the
// TV command channel, services the touch-frame channel, watches the whiteboard applications and
// tells the mainboard their state. Its decisions are the pure functions below.
#pragma once

#include <cstdint>
#include <vector>

#include "hid/hid_report.h"
#include "hid/process_scan.h"
#include "platform/process.h"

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

class MainLoop {
 public:
  // starterInstalled: the start-up check of the whiteboard suite's Starter.exe.
  // snapshot: where the running check takes its process lists; a test gives
  // its own list, so that it sees only the programs it gives the loop.
  explicit MainLoop(bool starterInstalled, hid::ProcessSnapshot snapshot = platform::process::Snapshot);

  // One pass of the loop, without its pause.
  void RunPass();

  // Passes with a 10 ms pause each; never returns.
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
};

}  // namespace service
