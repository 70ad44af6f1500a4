// The process report to the mainboard: every process the service may open,
// with its memory and processor use, executable name and file description.
// Gathered through the platform into ProcessInfoRecords, then written by pure
// functions. Runs on the report thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "reports/report_fitting.h"

namespace reports {

// The pause between the two processor readings of every process.
inline constexpr std::uint32_t kCpuWindowMs = 1000;

// One listed process, in snapshot order.
struct ProcessInfoRecord {
  std::uint32_t pid = 0;
  std::string memoryUsage;  // working set in KiB and "K" ("5120K"); "" when the query failed
  std::string cpuUsage;     // whole percent and "%" ("3%")
  std::string description;  // "FileDescription" of the executable, ANSI code page; "" when none
  std::string processName;  // executable name from the snapshot, ANSI code page
};

// A working set as the report shows it: bytes x 1/1024 in single precision,
// truncated, 0 shown as 1, followed by "K" (1,000 bytes give "1K").
std::string MemoryUsageText(std::uint64_t workingSetBytes);

// A sampler's result as the report shows it: below 0 (a failed reading) shown
// as 0, truncated toward zero, followed by "%".
std::string CpuUsageText(double percent);

// Processor use of one process between two readings, in percent of all
// logical processors (one busy processor of four is 25 %).
class CpuUsageSampler {
 public:
  CpuUsageSampler(std::uint32_t pid, int processorCount);

  // Takes the first reading: 0, or -1 when it failed (pid 0 included).
  int FirstReading(const base::Result<platform::process::CpuReading>& reading);
  // Reads the process now (platform::process::ReadCpuTimes).
  int FirstReading();

  // Takes the second reading: the use in percent since the first; -1 when
  // this reading failed, no time passed, or it is of another process than the
  // first (another start time: the id was given again); -2 when there was no valid first
  // reading or the process had used no processor time by then (the values
  // of this reading are then kept as the first).
  double SecondReading(const base::Result<platform::process::CpuReading>& reading);
  double SecondReading();

  std::uint32_t pid() const { return pid_; }

 private:
  std::uint32_t pid_;
  int processorCount_;
  std::uint64_t lastSystemTime_ = 0;   // platform::clock::MonotonicTime() of the first reading
  std::uint64_t lastProcessTime_ = 0;  // (kernel + user) / processor count, 100 ns units
  std::uint64_t startTime_ = 0;        // the process's start time at the first reading
};

// Fills an empty list with every process of a snapshot that can be opened for
// query-information and memory-read access, in snapshot order; each record's
// processor use is measured over a window of at least windowMs. False when no
// snapshot could be taken (the list stays empty). Blocks for the window.
bool CollectProcessList(std::vector<ProcessInfoRecord>& list, std::uint32_t windowMs = kCpuWindowMs);

// The text in the system's ANSI code page as UTF-8, without a terminating
// zero. False (and `out` empty) for an empty text or a failed conversion;
// bytes not valid in the code page become U+FFFD.
bool AnsiToUtf8(const char* bytes, std::size_t length, std::vector<char>& out);

// The COLLECT_PROCESS_INFO message for the records, as sent: compact JSON,
// members in key order, descriptions as UTF-8 (written as \u escapes), names
// unconverted, final line feed.
std::string ProcessInfoReportText(const std::vector<ProcessInfoRecord>& records);

// The message for as many leading records as fit into maxPayload bytes; the
// records left out at the end are counted in `dropped`.
std::string FittedProcessInfoReportText(const std::vector<ProcessInfoRecord>& records,
                                        std::size_t maxPayload, std::size_t& dropped);

// CollectProcessList and the message for it, cut to what one frame carries
// (logged when records had to be left out); "" when no snapshot could be taken.
std::string BuildProcessInfoReport(std::uint32_t windowMs = kCpuWindowMs);

// Builds the report and hands the text to `send`, the empty text included.
void ReportProcessInfo(const std::function<void(std::string)>& send);

}  // namespace reports
