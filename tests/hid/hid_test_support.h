// Shared pieces of the HID link's tests: the captured log and a fixture with
// a fresh simulated PC and a test mainboard on the simulated HID transport.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hid/channels.h"
#include "hid/process_scan.h"
#include "hid/whiteboard_paths.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/captured_log.h"
#include "support/fake_mainboard.h"
#include "support/test_pc.h"
#include "support/wait_until.h"

namespace hid_test {

using CapturedLog = testing_support::CapturedLog;

using Bytes = std::vector<std::uint8_t>;

inline Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

inline Bytes ToBytes(const hid::HidReport& r) { return Bytes(r.begin(), r.end()); }

// The programs a test gives the HID link's process checks in place of the
// machine's, so that programs of other test runs (or left over from them)
// cannot be seen. While it lives, ScanForProcess sees only its list; Source()
// gives the same list to a MainLoop. Process ids are made up: no program runs.
class FakeProcessList {
 public:
  FakeProcessList() { hid::ProcessListSource() = Source(); }
  ~FakeProcessList() { hid::ProcessListSource() = platform::process::Snapshot; }
  FakeProcessList(const FakeProcessList&) = delete;
  FakeProcessList& operator=(const FakeProcessList&) = delete;

  // A program of that name "starts": a new entry with a process id of its own.
  std::uint32_t Start(const std::string& exeName) {
    entries_.push_back(platform::process::ProcessEntry{nextPid_, 4, exeName});
    return nextPid_++;
  }
  void Stop(std::uint32_t pid) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [pid](const auto& e) { return e.pid == pid; }),
                   entries_.end());
  }
  hid::ProcessSnapshot Source() {
    return [this]() -> decltype(platform::process::Snapshot()) { return entries_; };
  }

 private:
  // The first entry stands for the idle process, as in a real snapshot.
  std::vector<platform::process::ProcessEntry> entries_{{0, 0, "[System Process]"}};
  std::uint32_t nextPid_ = 70000;
};

// Waits until every report written so far on the open TV command channel has
// reached the board. The transport does not answer writes, but they arrive in
// order: a marker written behind them (F1 00 EE n, no status report) arrives
// last. True at once when the channel is closed; false when the marker did not
// arrive in time. The caller's thread must be the one that wrote.
inline bool SettleTvWrites(const testing_support::FakeMainboard& board, const std::string& path = "sim/tv") {
  if (!hid::TvChannel().IsOpen()) return true;
  static std::uint8_t serial = 0;
  hid::HidReport marker{};
  marker[0] = 0xF1;
  marker[2] = 0xEE;
  marker[3] = ++serial;
  if (hid::TvChannel().Write(marker) != static_cast<int>(marker.size())) return false;
  const std::vector<std::uint8_t> bytes(marker.begin(), marker.end());
  return testing_support::WaitUntil(
      [&] {
        for (const auto& w : board.WritesTo(path)) {
          if (w.bytes == bytes) return true;
        }
        return false;
      },
      5000, 1);
}

// A fresh simulated PC, mainboard and process list; both channels closed and
// the paths cleared before and after each test.
class HidLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::FakeMainboard::Available()) GTEST_SKIP() << "the simulated HID transport is Linux-only";
    Reset();
  }
  void TearDown() override { Reset(); }

  static void Reset() {
    hid::CloseTvChannel();
    hid::CloseTouchChannel();
    hid::Paths() = hid::WhiteboardPaths{};
    // A failed open of an earlier test in this process holds off the next
    // attempt for the retry interval: wait it out.
    auto now = platform::clock::TickCount();
    if (!hid::OpenAttemptDue(hid::TvChannel().History(), now) ||
        !hid::OpenAttemptDue(hid::TouchChannel().History(), now)) {
      platform::clock::SleepMs(hid::kOpenRetryMs);
    }
  }

  // Opens the channels straight on their collections, without the open pauses.
  void OpenTvDirect() { ASSERT_TRUE(hid::TvChannel().Open("sim/tv").ok()); }
  void OpenTouchDirect() { ASSERT_TRUE(hid::TouchChannel().Open("sim/touch").ok()); }

  // Sends an input report. A unix socket queues it at the reader before
  // send returns, so the service's next read sees it.
  void Send(const std::string& path, const Bytes& report) {
    ASSERT_GT(board.SendInput(path, report), 0) << "no open connection of " << path;
  }

  testing_support::TestPc pc;
  testing_support::FakeMainboard board;
  FakeProcessList processes;
};

}  // namespace hid_test
