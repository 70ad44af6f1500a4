// The main loop's passes and their decisions.
#include "service/main_loop.h"

#include <utility>

#include "core/log.h"
#include "hid/channels.h"
#include "hid/dispatch_tv_report.h"
#include "hid/notebook_toolbar.h"
#include "hid/status_report.h"
#include "hid/touch_frame.h"
#include "hid/tv_info_store.h"
#include "hid/whiteboard_paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace service {

using core::WriteHexLog;
using core::WriteLog;
using core::WriteTaggedLog;
using hid::Paths;
using hid::WhiteboardPaths;

// Turns what a pass finds on the TV channel and on the PC into status codes for the mainboard.
// RunPass reads reports until none is waiting, refreshes the installed and running facts, then
// gives them to DecideStatusCodes, which compares them with the memory kept in status_. The facts
// are refreshed after the reports, so HandleReport works with the flags of the pass before, or
// with the constructor's on the first pass. The decisions take ticks and ids as arguments and
// touch no channel, clock or process list themselves.
std::vector<std::uint8_t> DecideStatusCodes(const StatusInputs& in, StatusMemory& m) {
  std::vector<std::uint8_t> codes;
  const int available = in.readResult != hid::kChannelUnavailable ? 1 : 0;
  const bool becameUsable = available != m.previousAvailable;
  // Result 3 means the channel is gone (or still absent): nothing to tell.
  if (in.readResult != hid::kChannelUnavailable) {
    if (in.mScheme) {
      // Bit 0 is installed, bit 1 is running: installed and running gives 1 + 2 = 3, running alone
      // gives 2. The sum is added to kStatusInstalled, so the four codes from there on must stay
      // in this order.
      const int combined = (in.whiteboardInstalled == 1 ? 1 : 0) + 2 * (in.runningId != 0 ? 1 : 0);
      if (becameUsable) codes.push_back(hid::kStatusChannelUsable);
      if (becameUsable || combined != m.lastCombinedCode) {
        m.lastCombinedCode = combined;
        codes.push_back(static_cast<std::uint8_t>(hid::kStatusInstalled + combined));
      }
    } else {
      const std::uint8_t runCode = in.softId != 0 ? hid::kStatusSoftRunning : hid::kStatusSoftStopped;
      const std::uint8_t installCode = in.whiteboardInstalled == 1 ? hid::kStatusInstalled : hid::kStatusUninstalled;
      // Process ids are compared, not just running or stopped, so a SoftShortcuts.exe that comes
      // back under a new id sends the running code again.
      if (becameUsable || in.softId != m.previousSoftId) codes.push_back(runCode);
      if (becameUsable || in.whiteboardInstalled != m.previousWhiteboardInstalled) codes.push_back(installCode);
    }
  }
  // Stored even while the channel is unavailable. A change made during an outage is not lost,
  // because the first usable pass sends the full state whatever the memory holds.
  m.previousSoftId = in.softId;
  m.previousAvailable = available;
  m.previousWhiteboardInstalled = in.whiteboardInstalled;
  return codes;
}

RunningState DecideRunning(std::uint32_t smartPid, std::uint32_t softPid, std::uint32_t softIdBefore) {
  if (smartPid != 0) return RunningState{smartPid, softIdBefore};
  return RunningState{softPid, softPid};
}

namespace {

// Unsigned tick arithmetic: right across the wrap of the tick count.
bool IntervalDue(bool doneBefore, std::uint32_t lastTick, std::uint32_t now, std::uint32_t intervalMs) {
  // For example, last 0xFFFFFF00 and now 0x00000100 differ by 0x200, that is 512 ms, so a 500 ms
  // interval is due. A signed or wider subtraction would give a negative number here.
  return !doneBefore || static_cast<std::uint32_t>(now - lastTick) >= intervalMs;
}

// Milliseconds until IntervalDue turns true; 0 when it is already.
std::uint32_t UntilDue(bool doneBefore, std::uint32_t lastTick, std::uint32_t now, std::uint32_t intervalMs) {
  if (IntervalDue(doneBefore, lastTick, now, intervalMs)) return 0;
  return intervalMs - static_cast<std::uint32_t>(now - lastTick);
}

}  // namespace

bool ProcessScanDue(bool scannedBefore, std::uint32_t lastScanTick, std::uint32_t now) {
  return IntervalDue(scannedBefore, lastScanTick, now, kProcessScanMs);
}

bool PresenceDue(bool sentBefore, std::uint32_t lastSentTick, std::uint32_t now) {
  return IntervalDue(sentBefore, lastSentTick, now, kPresenceMs);
}

std::uint32_t PassWaitMs(const WaitInputs& in) {
  const bool touchBusy =
      in.touchReportSeen && static_cast<std::uint32_t>(in.now - in.lastTouchReportTick) < kTouchBusyMs;
  std::uint32_t wait = touchBusy ? kTouchBusyPollMs : kTouchPollMs;
  auto atMost = [&wait](std::uint32_t ms) { wait = ms < wait ? ms : wait; };
  if (in.scanPending) {
    atMost(kScanResultPollMs);
  } else {
    atMost(UntilDue(in.scanned, in.lastScanTick, in.now, kProcessScanMs));
  }
  if (in.presenceActive) atMost(UntilDue(in.presenceSent, in.lastPresenceTick, in.now, kPresenceMs));
  return wait;
}

MainLoop::MainLoop(bool starterInstalled, Pacing pacing, hid::ProcessSnapshot snapshot)
    : snapshot_(std::move(snapshot)),
      starterInstalled_(starterInstalled),
      whiteboardInstalled_(starterInstalled ? 1 : 0),
      pacing_(pacing) {}

void MainLoop::RunPass(std::uint32_t waitMs) {
  hid::TickUseTime();

  hid::HidReport buffer{};
  int result = hid::ReadTvReport(buffer, waitMs);
  if ((result == hid::kReportRead || result == hid::kNoReport) && (buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0)) {
    WriteTaggedLog("接收机芯发来的报文数据：", hid::SevenByteDump(buffer).c_str());
  }
  hid::PollTouchChannel(whiteboardInstalled_);

  // Drain every report that is waiting before anything else.
  while (result == hid::kReportRead) {
    firstReportSeen_ = true;
    hid::PollTouchChannel(whiteboardInstalled_);
    HandleReport(buffer);
    result = hid::ReadTvReport(buffer);  // the buffer is not cleared first
  }

  CheckInstalled();
  CheckRunning();

  StatusInputs in;
  in.readResult = result;
  in.mScheme = hid::MScheme() == 1;
  in.whiteboardInstalled = whiteboardInstalled_;
  in.runningId = running_.runningId;
  in.softId = running_.softId;
  for (std::uint8_t code : DecideStatusCodes(in, status_)) hid::SendStatusReport(code);

  SendPresence();
}

void MainLoop::SendPresence() {
  // Returns before the tick is stored while the channel is closed, so the first presence code goes
  // out on the first pass that finds it open.
  if (firstReportSeen_ || !hid::TvChannel().IsOpen()) return;
  const std::uint32_t now = platform::clock::TickCount();
  if (!PresenceDue(presenceSent_, lastPresenceTick_, now)) return;
  presenceSent_ = true;
  lastPresenceTick_ = now;
  hid::SendStatusReport(hid::kStatusPresence);
}

void MainLoop::HandleReport(hid::HidReport& buffer) {
  hid::HandleTvInfoReport(buffer.data());
  // Before the branches below: it may leave its reply in the buffer, and what
  // it leaves is what they see.
  hid::DispatchTvReport(buffer);
  // Notebook comes first: with both applications installed, the starter branch is not reached.
  if (notebookInstalled_) {
    hid::HandleNotebookToolbarReport(buffer);
  } else if (starterInstalled_ && hid::StartsWith(buffer, {0xF0, 0x55, 0x00, 0x01}) && buffer[4] != 0) {
    StartStarter(buffer[4]);
  }
}

// The key selects only the log text; whichever key arrives, the same Starter.exe is opened.
void MainLoop::StartStarter(std::uint8_t key) {
  const char* tag = "白板V1收到电视传输触摸屏数据（0x56~0x67命令）";
  switch (key) {
    case 0x13: tag = "白板V1收到电视传输触摸屏数据（0x69命令）"; break;
    case 0x14: tag = "白板V1收到电视传输触摸屏数据（0x68命令）"; break;
    case 0x15: tag = "白板V1收到电视传输触摸屏数据（0x6A命令）"; break;
    default: break;
  }
  WriteHexLog(tag, &key, 1);
  platform::shell::Open(Paths().StarterPath, "open", "", "", platform::shell::WindowMode::Hidden);
}

void MainLoop::CheckInstalled() {
  const WhiteboardPaths& paths = Paths();
  // The file is looked for on every pass, so an application installed or removed at a known path
  // is noticed while the service runs.
  notebookInstalled_ = !paths.SmartShortcutsPath.empty() && platform::files::Exists(paths.SmartShortcutsPath);
  if (notebookInstalled_) {
    whiteboardInstalled_ = 1;
    // starterInstalled_ keeps its old value on this way out, which does no harm as HandleReport
    // tests notebookInstalled_ before it.
    return;
  }
  starterInstalled_ = !paths.StarterPath.empty() && platform::files::Exists(paths.StarterPath);
  whiteboardInstalled_ = starterInstalled_ ? 1 : 0;
}

void MainLoop::CheckRunning() {
  if (scanner_) {
    // The result of a scan asked for at an earlier pass; the decision is the
    // one an inline scan makes, a pass or two later.
    if (auto done = scanner_->Take()) running_ = DecideRunning(done->smartPid, done->softPid, running_.softId);
    if (scanner_->Pending()) return;
  }
  const std::uint32_t now = platform::clock::TickCount();
  if (!ProcessScanDue(scanned_, lastScanTick_, now)) return;
  scanned_ = true;
  lastScanTick_ = now;
  if (scanner_) {
    scanner_->Request();
    return;
  }
  const RunningScanResult found = ScanRunning(snapshot_);
  running_ = DecideRunning(found.smartPid, found.softPid, running_.softId);
}

void MainLoop::Step() {
  try {
    // With no TV command channel there is nothing to wait on: the loop paces
    // itself, and the read tries to open the channel at its own gaps.
    if (pacing_ == Pacing::FixedPause || !hid::TvChannel().IsOpen()) {
      RunPass(0);
      platform::clock::SleepMs(10);
      return;
    }
    if (!scanner_) scanner_ = std::make_unique<RunningScan>(snapshot_);
    WaitInputs in;
    in.now = platform::clock::TickCount();
    in.presenceActive = !firstReportSeen_;
    in.presenceSent = presenceSent_;
    in.lastPresenceTick = lastPresenceTick_;
    in.scanned = scanned_;
    in.lastScanTick = lastScanTick_;
    in.scanPending = scanner_->Pending();
    const hid::TouchActivity touch = hid::LastTouchReport();
    in.touchReportSeen = touch.seen;
    in.lastTouchReportTick = touch.tick;
    RunPass(PassWaitMs(in));
  } catch (const std::exception& e) {
    WriteLog("MainLoop: %s", e.what());
    platform::clock::SleepMs(10);
  }
}

void MainLoop::Run() {
  // The scanning thread is started before the first pass, so the service's
  // threads are all there from the start rather than from the first moment
  // the TV command channel is open.
  if (pacing_ == Pacing::WaitOnChannel && !scanner_) scanner_ = std::make_unique<RunningScan>(snapshot_);
  for (;;) Step();
}

}  // namespace service
