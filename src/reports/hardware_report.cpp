// The hardware report: gathering through the platform, and the pure
// functions that turn the figures into the message.
#include "reports/hardware_report.h"

#include <json/value.h>

#include "core/json_text.h"
#include "platform/clock.h"
#include "platform/drives.h"

namespace reports {

namespace measure = platform::system_measure;

// Collects drive, memory and processor figures and turns them into one JSON message.
// ReportHardwareInfo drives the path: GatherHardwareFigures fills a HardwareFigures,
// HardwareReportText computes the percentages from it, and the caller's function receives the
// text. Failed readings do not stop the report; they end up as 0, or as -1 for the processor.
std::string DriveListText(const std::vector<std::string>& roots) {
  std::string text;
  for (const auto& root : roots) {
    text += root;
    text += '\0';
  }
  text += '\0';
  return text;
}

std::vector<std::string> CountedDriveRoots(const std::vector<std::string>& roots) {
  // With three-character roots, nine drives need 9 x 4 + 1 = 37 characters and fit into 40; ten
  // need 41, and then no drive is counted.
  if (DriveListText(roots).size() > kDriveListChars) return {};
  return roots;
}

std::uint32_t ToMebibytes(std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes >> 20); }

std::uint32_t DiskUsePercent(const std::vector<DriveFigures>& drives) {
  std::uint32_t total = 0;
  std::uint32_t free = 0;
  for (const auto& d : drives) {
    if (!d.measured) continue;
    // Each drive is cut to whole mebibytes before summing, so fractions of separate drives never
    // add up to another one.
    total += ToMebibytes(d.totalBytes);
    free += ToMebibytes(d.freeBytesToCaller);
  }
  if (total == 0) return 0;
  // A free sum above the total would wrap when subtracted, so it counts as nothing used. With
  // total 1000 and free 250, used is 750 and the result 75.
  const std::uint64_t used = total >= free ? total - free : 0;
  return static_cast<std::uint32_t>(used * 100 / total);
}

int CpuUsePercent(const std::optional<measure::ProcessorTimes>& before,
                  const std::optional<measure::ProcessorTimes>& after) {
  if (!before || !after) return -1;
  // The counters are converted before subtracting, so one that went backwards gives a negative
  // difference instead of a huge unsigned one.
  const double idle = static_cast<double>(after->idle) - static_cast<double>(before->idle);
  const double kernel = static_cast<double>(after->kernel) - static_cast<double>(before->kernel);
  const double user = static_cast<double>(after->user) - static_cast<double>(before->user);
  const double busyAndIdle = kernel + user;
  // No time passed (or a counter went backwards): there is no load to speak of,
  // and dividing would give no number at all.
  if (!(busyAndIdle > 0)) return -1;
  // Kernel time already contains idle time. With differences of idle 600, kernel 800 and user 200,
  // the load is 100 - 600 / 1000 x 100 = 40.
  const double load = 100 - idle / busyAndIdle * 100;
  if (load <= 0) return 0;
  if (load >= 100) return 100;
  return static_cast<int>(load);
}

std::string HardwareReportText(const HardwareFigures& figures) {
  Json::Value message(Json::objectValue);
  message["dataType"] = "data";
  message["commandType"] = "TvToAppResult";
  message["commandItem"] = "COLLECT_HARDWARE_INFO";
  // The -1 for an unknown load goes into the message as it is.
  message["pcCpu"] = CpuUsePercent(figures.cpuBefore, figures.cpuAfter);
  message["pcRam"] = static_cast<Json::Int>(figures.memoryLoad);
  message["pcDisk"] = static_cast<Json::Int>(DiskUsePercent(figures.drives));
  return core::WriteFastJson(message);
}

HardwareFigures GatherHardwareFigures() {
  HardwareFigures figures;
  auto roots = platform::drives::LogicalDriveRoots();
  // If the drive list cannot be read, drives stays empty and the disk figure becomes 0.
  if (roots.ok()) {
    for (const auto& root : CountedDriveRoots(roots.value())) {
      DriveFigures drive;
      drive.root = root;
      if (auto space = platform::drives::FreeSpace(root); space.ok()) {
        drive.measured = true;
        drive.freeBytesToCaller = space.value().freeBytesToCaller;
        drive.totalBytes = space.value().totalBytes;
      }
      figures.drives.push_back(drive);
    }
  }
  figures.memoryLoad = measure::ReadMemoryLoad().value_or(0);
  auto before = measure::ReadProcessorTimes();
  // The pause must lie between the two readings, because the load is computed from their
  // difference.
  platform::clock::SleepMs(1000);
  auto after = measure::ReadProcessorTimes();
  if (before.ok()) figures.cpuBefore = before.value();
  if (after.ok()) figures.cpuAfter = after.value();
  return figures;
}

void ReportHardwareInfo(const std::function<void(std::string)>& send) {
  send(HardwareReportText(GatherHardwareFigures()));
}

}  // namespace reports
