// The running check's process scan on a thread of its own, so that a report
// arriving on the TV command channel never waits behind a snapshot of the
// machine's processes. The main loop asks for a scan when one is due and takes
// its result at a later pass; what it decides from the result is unchanged.
// Request, Pending and Take are called by the main thread only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "hid/process_scan.h"

namespace service {

// The process ids one scan found (0: not running).
struct RunningScanResult {
  std::uint32_t smartPid = 0;  // "SmartShortcuts.exe"
  std::uint32_t softPid = 0;   // "SoftShortcuts.exe"
};

// One snapshot from `snapshot`, searched from its second entry for both names.
// Both 0 when no snapshot could be taken. Any thread.
RunningScanResult ScanRunning(const hid::ProcessSnapshot& snapshot);

class RunningScan {
 public:
  explicit RunningScan(hid::ProcessSnapshot snapshot);  // starts the scanning thread
  ~RunningScan();  // stops and joins it
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;

  // Asks for one scan; nothing when one is asked for or not yet taken.
  void Request();
  // A scan was asked for and its result not yet taken.
  bool Pending() const;
  // The result of the scan asked for, once it is done; taking it ends the pending state.
  std::optional<RunningScanResult> Take();

 private:
  void Work();

  const hid::ProcessSnapshot snapshot_;  // read by the scanning thread only

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;  // asked for, not yet started
  bool pending_ = false;    // asked for, not yet taken
  bool stop_ = false;
  std::optional<RunningScanResult> done_;
  std::thread thread_;
};

}  // namespace service
