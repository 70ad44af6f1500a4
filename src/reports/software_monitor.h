// The software usage monitor: the applications the mainboard named, the
// seconds each has been running, counted once a second by the process watch
// thread, reported as MONITOR_SOFTWARE and kept in ProcessInfo.txt in the
// data folder across restarts.
//
// Threads: the watch thread counts; the report thread reports and writes the
// file; a serial reader thread replaces the list (MONITOR_SOFTWARE); the
// starting thread loads the file once. MonitorListLock guards the list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace reports {

// One monitored application.
struct MonitorProcessInfo {
  std::string name;           // executable name, compared byte for byte with the snapshot's
  std::int32_t lastSeen = 0;  // the monitor's clock (low 32 bits) at the last pass that found it; 0: not running then
  std::int32_t total = 0;     // accumulated running time in seconds

  bool operator==(const MonitorProcessInfo& o) const {
    return name == o.name && lastSeen == o.lastSeen && total == o.total;
  }
};

// Items shorter than this (in bytes) are not monitored.
inline constexpr std::size_t kMinMonitorNameLength = 5;

// The command text split at every comma; nothing is trimmed, empty items
// count ("A,,B," gives A, "", B, ""; "" gives one empty item).
std::vector<std::string> SplitMonitorText(const std::string& text);

// The list that replaces `current` for these items, in item order: an item
// shorter than kMinMonitorNameLength is skipped; otherwise it takes over the
// next entry of `current` of that name not taken yet, with its total and
// lastSeen, or starts a new entry at 0. A name given twice makes two entries;
// a repeated command keeps them as two.
std::vector<MonitorProcessInfo> ReplaceMonitorList(const std::vector<MonitorProcessInfo>& current,
                                                   const std::vector<std::string>& items);

// One pass of the watch over the names of the running processes at `now`
// (seconds on the monitor's clock, never 0): a running entry gains the seconds since it was last
// seen (nothing at its first sighting); an entry no longer running gains the
// time up to now and counts as not running.
void CountWatchPass(std::vector<MonitorProcessInfo>& list, const std::unordered_set<std::string>& running,
                    std::int64_t now);

// The MONITOR_SOFTWARE report of the whole list, as saved: compact JSON,
// final line feed.
std::string MonitorReportText(const std::vector<MonitorProcessInfo>& list);

// The report as sent: the leading entries that fit into maxPayload bytes;
// the entries left out at the end are counted in `dropped`.
std::string FittedMonitorReportText(const std::vector<MonitorProcessInfo>& list, std::size_t maxPayload,
                                    std::size_t& dropped);

// ProcessInfo.txt is far smaller than this (a few dozen bytes per
// application); a larger file is not read but kept aside as unreadable.
inline constexpr std::size_t kMaxMonitorFileBytes = 1024 * 1024;

// What ProcessInfo.txt restores: the well-formed entries of its "list", and
// the log lines for what had to be passed over: one for all passed-over
// elements, one for all times that are not numbers, each with its count.
struct MonitorFileContents {
  bool restore = false;  // the text parsed and its "list" has elements
  std::vector<MonitorProcessInfo> entries;  // lastSeen 0
  std::vector<std::string> problems;
};

// ProcessInfo.txt's text, parsed with Json::Reader's defaults. Only "list"
// and its elements' "application" and "time" are used. Elements that are not
// objects or whose "application" is not a string are passed over; a "time"
// that is not a number counts 0; every other element is kept. Missing
// members give "" and 0.
MonitorFileContents ParseMonitorFile(const std::string& text);

class SoftwareMonitor {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds, never 0; only differences count

  // The service's clock: whole seconds of platform::clock::MonotonicTime(),
  // plus one so that it is never 0. Setting the wall clock changes no total.
  static std::int64_t MonotonicSeconds();

  explicit SoftwareMonitor(Clock clock = MonotonicSeconds);
  ~SoftwareMonitor();  // StopWatch()
  SoftwareMonitor(const SoftwareMonitor&) = delete;
  SoftwareMonitor& operator=(const SoftwareMonitor&) = delete;

  // MONITOR_SOFTWARE's text: replaces the list (ReplaceMonitorList) and logs
  // the new names. The file is rewritten by the next report, not here.
  void SetMonitorProcessInfoList(const std::string& text);

  // One pass of the watch thread: a process snapshot, then the counting under
  // MonitorListLock. A failed snapshot changes nothing.
  void WatchPass();

  // Sends the report through `send` and saves it, unless nothing is
  // monitored. What one frame cannot carry is left out of the report sent
  // (logged), never out of the file or the counting.
  void ReportMonitoredSoftware(const std::function<void(std::string)>& send);

  // Writes the text as ProcessInfo.txt (text mode, replacing it) once the
  // file's place is known; a failure is logged.
  void SaveMonitorReport(const std::string& text);

  // Finds the data folder (creating it), and restores the list from
  // ProcessInfo.txt there when it holds one. A file above
  // kMaxMonitorFileBytes is renamed "ProcessInfo.txt.unreadable" (an older
  // one replaced) with one log line, and nothing is restored. Called once, at start.
  void LoadMonitorProcessInfoList();

  // Starts the watch thread (once a second, WatchPass); later calls do nothing.
  void StartWatch();
  // Ends the watch thread between two passes; returns once it has ended.
  void StopWatch();

  // A copy of the list, taken under MonitorListLock.
  std::vector<MonitorProcessInfo> MonitorProcessInfoList() const;

  // MonitorDataFolder and MonitorDataFile; "" until the load has set them.
  std::string DataFolder() const;
  std::string DataFile() const;

 private:
  void ProcessWatchThread();

  Clock clock_;
  mutable std::mutex monitorListLock_;  // MonitorListLock: guards monitorProcessInfoList_
  std::vector<MonitorProcessInfo> monitorProcessInfoList_;

  mutable std::mutex filesLock_;  // the load sets the paths while the report thread may save
  std::string monitorDataFolder_;
  std::string monitorDataFile_;

  std::mutex watchLock_;  // guards stopWatch_ and watch_
  std::condition_variable watchWake_;
  bool stopWatch_ = false;
  std::thread watch_;
};

// The process's monitor, made on first use; lives until the process ends.
SoftwareMonitor& ProcessSoftwareMonitor();

// The service's monitor, by the system's names.
void SetMonitorProcessInfoList(const std::string& text);
void LoadMonitorProcessInfoList();
void ReportMonitoredSoftware(const std::function<void(std::string)>& send);
// Starts and ends the process watch thread of the service's monitor.
void StartProcessWatchThread();
void StopProcessWatchThread();

}  // namespace reports
