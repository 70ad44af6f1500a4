// The hardware report to the mainboard: processor, memory and disk use as one
// JSON message. Gathered through the platform into HardwareFigures, then
// written by pure functions. Runs on the report thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_measure.h"

namespace reports {

// Room for the drive list as the report reads it: a three-character root and
// its terminating zero per drive, and the zero that ends the list, so at most
// nine drives fit.
constexpr std::size_t kDriveListChars = 40;

// The text the drive list takes in memory: each root followed by a zero
// byte, then one more zero byte ("C:\<0>D:\<0><0>").
std::string DriveListText(const std::vector<std::string>& roots);

// The roots the report counts: all of them when their list text fits into
// kDriveListChars characters, none when it needs more room (ten or more drives).
std::vector<std::string> CountedDriveRoots(const std::vector<std::string>& roots);

// One counted drive. `measured` is false when its free-space query failed
// (an empty card reader or optical drive); it then counts 0 and 0.
struct DriveFigures {
  std::string root;
  bool measured = false;
  std::uint64_t freeBytesToCaller = 0;
  std::uint64_t totalBytes = 0;
};

struct HardwareFigures {
  std::vector<DriveFigures> drives;  // the counted drives, in list order
  std::uint32_t memoryLoad = 0;      // percent of physical memory in use
  // Processor times before and after the one-second window; empty when a reading failed.
  std::optional<platform::system_measure::ProcessorTimes> cpuBefore;
  std::optional<platform::system_measure::ProcessorTimes> cpuAfter;
};

// Bytes as whole mebibytes (the low 20 bits dropped), held in 32 bits.
std::uint32_t ToMebibytes(std::uint64_t bytes);

// Used share of the summed drive sizes, in percent: with T and F the sums of
// the drives' totals and free amounts in MiB (unsigned 32-bit), (T - F) x 100 / T
// truncated. The product is formed in 64 bits, so more than 41 TiB in use (a
// large network share) cannot wrap it. 0 when T is 0 (no drive counted or
// none measured).
std::uint32_t DiskUsePercent(const std::vector<DriveFigures>& drives);

// Processor load over the window: 100 - dIdle / (dKernel + dUser) x 100,
// truncated toward zero, within 0..100. -1 when either reading is missing or
// no processor time passed between them.
int CpuUsePercent(const std::optional<platform::system_measure::ProcessorTimes>& before,
                  const std::optional<platform::system_measure::ProcessorTimes>& after);

// The whole message as sent: compact JSON, members in key order, final line feed.
std::string HardwareReportText(const HardwareFigures& figures);

// Reads the drives, the memory load and the processor times; blocks the
// calling thread for the one-second processor window (platform::clock::SleepMs).
HardwareFigures GatherHardwareFigures();

// Gathers the figures and hands the message text to `send`. Nothing is logged.
void ReportHardwareInfo(const std::function<void(std::string)>& send);

}  // namespace reports
