// The report thread: runs the periodic reports to the mainboard one at a
// time, each on a timer of its own, from a portable message queue. The serial
// link starts it; the serial link and the interval commands post to it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "reports/message_queue.h"
#include "reports/report_messages.h"

namespace reports {

// The timer id of a report message.
constexpr unsigned ReportTimerId(unsigned message) { return message - kWmUser; }

// One periodic report.
struct ReportSlot {
  unsigned message = 0;  // WM_REPORT_*; its timer's id is ReportTimerId(message)
  // Logged after arming, followed by the period in seconds.
  const char* armedLogText = "";
  // The period in seconds, read each time the message is handled.
  std::function<int()> periodSeconds;
  // Builds and sends the report. Empty: the report does nothing, and its
  // message arms no timer and logs nothing.
  std::function<void()> run;
};

// A period in seconds as timer milliseconds: seconds x 1,000, capped at the
// longest period a timer holds (MessageQueue::kMaxPeriodMs, about 24.8 days);
// a period below one second counts as one second.
std::uint32_t ReportPeriodMs(int seconds);

// The report slots the service runs, sending through `send`.
std::vector<ReportSlot> ServiceReportSlots(std::function<void(std::string)> send);

// A thread running report slots. A report message runs its report at once,
// then arms (or re-arms, replacing) its timer with the period read at that
// moment, then logs the slot's text; each firing of the timer runs the report
// again. Other messages are dropped.
class ReportThread {
 public:
  explicit ReportThread(std::vector<ReportSlot> slots,
                        MessageQueue::Clock clock = platform::clock::TickCount);
  ~ReportThread();  // Stop()
  ReportThread(const ReportThread&) = delete;
  ReportThread& operator=(const ReportThread&) = delete;

  // Starts the thread; later calls do nothing. Messages posted before are kept.
  void Start();

  // Queues a message for the thread. Any thread; dropped after Stop().
  void Post(unsigned message);

  // Ends the thread once the report that runs now (if any) has ended, and
  // drops its timers and queued messages. Any thread but the report thread.
  void Stop();

  // For a thread that was not started: handles, on the calling thread, every
  // message there is at the clock's present time, and returns how many.
  int RunPending();

 private:
  const ReportSlot* FindSlot(unsigned message) const;
  void Handle(const ThreadMessage& message);
  void Loop();

  std::vector<ReportSlot> slots_;
  MessageQueue::Clock clock_;
  MessageQueue queue_;
  std::mutex lifeLock_;  // guards started_ and thread_ against Start and Stop at once
  bool started_ = false;
  std::thread thread_;
};

// Starts the service's report thread once per process; later calls do
// nothing. `send` is how the reports reach the mainboard. The thread's queue
// exists when this returns, so messages may be posted at once.
void StartReportThread(std::function<void(std::string)> send);

// Posts one of the WM_REPORT_* messages to the service's report thread; does
// nothing while it has not been started or after it was stopped. Any thread.
void PostReportMessage(unsigned message);

// Ends the service's report thread and its timers for the rest of the run
// (the serial link gave up). Returns once the report running now has ended.
void StopReportThread();

}  // namespace reports
