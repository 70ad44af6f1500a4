// The process report: gathering through the platform, and the pure functions
// that turn the records into the message.
#include "reports/process_report.h"

#include <json/value.h>

#include "core/json_text.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "reports/description_cache.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace reports {

namespace process = platform::process;

std::string MemoryUsageText(std::uint64_t workingSetBytes) {
  // A float holds 24 significant bits, so a large size is rounded before the fraction is cut off.
  // Sizes in whole 4 KiB pages convert exactly up to 64 GiB.
  const float kib = static_cast<float>(workingSetBytes) * (1.0f / 1024.0f);
  auto whole = static_cast<std::uint64_t>(kib);
  if (whole == 0) whole = 1;
  return std::to_string(whole) + "K";
}

std::string CpuUsageText(double percent) {
  // The negated test also catches NaN, which fails every comparison and must not reach the integer
  // cast. The sampler's -1 and -2 become 0 here too, while 12.9 ends as "12%".
  if (!(percent > 0)) percent = 0;
  return std::to_string(static_cast<long long>(percent)) + "%";
}

// A processor count of 0 or less becomes 1, because both readings divide by it.
CpuUsageSampler::CpuUsageSampler(std::uint32_t pid, int processorCount)
    : pid_(pid), processorCount_(processorCount > 0 ? processorCount : 1) {}

int CpuUsageSampler::FirstReading(const base::Result<process::CpuReading>& reading) {
  if (pid_ == 0 || !reading) return -1;
  lastProcessTime_ = reading.value().processTime / static_cast<std::uint64_t>(processorCount_);
  lastSystemTime_ = reading.value().readingTime;
  startTime_ = reading.value().startTime;
  return 0;
}

int CpuUsageSampler::FirstReading() {
  if (pid_ == 0) return -1;
  return FirstReading(process::ReadCpuTimes(pid_));
}

double CpuUsageSampler::SecondReading(const base::Result<process::CpuReading>& reading) {
  if (pid_ == 0 || !reading) return -1;
  const std::uint64_t t = reading.value().processTime / static_cast<std::uint64_t>(processorCount_);
  const std::uint64_t now = reading.value().readingTime;
  if (lastProcessTime_ == 0 || lastSystemTime_ == 0) {
    lastProcessTime_ = t;
    lastSystemTime_ = now;
    startTime_ = reading.value().startTime;
    return -2;
  }
  // The process of the first reading has ended and its id names another one
  // now: that one's time is not the first one's use.
  if (reading.value().startTime != startTime_) return -1;
  if (now == lastSystemTime_) return -1;
  const auto used = static_cast<std::int64_t>(t - lastProcessTime_);
  const auto passed = static_cast<std::int64_t>(now - lastSystemTime_);
  return static_cast<float>(used) * 100.0f / static_cast<float>(passed);
}

double CpuUsageSampler::SecondReading() {
  if (pid_ == 0) return -1;
  return SecondReading(process::ReadCpuTimes(pid_));
}

bool CollectProcessList(std::vector<ProcessInfoRecord>& list, std::uint32_t windowMs) {
  auto snapshot = process::Snapshot();
  if (!snapshot) return false;
  const int processors = process::LogicalProcessorCount();
  std::vector<CpuUsageSampler> samplers;
  // A sampler for each record added, in step: sampler i measures record first + i.
  const std::size_t first = list.size();
  for (const auto& entry : snapshot.value()) {
    ProcessInfoRecord record;
    record.pid = entry.pid;
    record.processName = entry.exeName.substr(0, 259);
    // A process that cannot be opened (the idle and system processes, and
    // one that has ended since the snapshot) is left out.
    auto handle = process::QueryHandle::Open(entry.pid);
    if (!handle) continue;
    if (auto bytes = handle.value().WorkingSetBytes()) record.memoryUsage = MemoryUsageText(bytes.value());
    samplers.emplace_back(entry.pid, processors);
    samplers.back().FirstReading();
    if (auto path = handle.value().MainModulePath()) record.description = ProcessDescriptions().Get(path.value());
    list.push_back(std::move(record));
  }
  platform::clock::SleepMs(windowMs);
  for (std::size_t i = 0; i < samplers.size(); ++i) list[first + i].cpuUsage = CpuUsageText(samplers[i].SecondReading());
  return true;
}

bool AnsiToUtf8(const char* bytes, std::size_t length, std::vector<char>& out) {
  out.clear();
  if (bytes == nullptr || length == 0) return false;
  const std::u16string wide = platform::text::AnsiToWide(std::string(bytes, length));
  if (wide.empty()) return false;
  const std::string utf8 = platform::text::WideToUtf8(wide);
  if (utf8.empty()) return false;
  out.assign(utf8.begin(), utf8.end());
  return true;
}

namespace {

// `count` must not exceed records.size(), as the indexing is unchecked.
std::string ReportText(const std::vector<ProcessInfoRecord>& records, std::size_t count) {
  Json::Value message = core::DataMessage("TvToAppResult", "COLLECT_PROCESS_INFO");
  Json::Value& processList = message["processList"];
  // Set explicitly so that a report without records carries an empty array instead of null.
  processList = Json::Value(Json::arrayValue);
  std::vector<char> utf8;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& record = records[i];
    Json::Value item(Json::objectValue);
    item["pid"] = static_cast<Json::UInt>(record.pid);
    item["memoryUsage"] = record.memoryUsage;
    item["cpuUsage"] = record.cpuUsage;
    if (AnsiToUtf8(record.description.data(), record.description.size(), utf8)) {
      // The buffer has no terminating zero, so the end pointer gives the length.
      item["processDescription"] = Json::Value(utf8.data(), utf8.data() + utf8.size());
    } else {
      item["processDescription"] = "";
    }
    item["processName"] = record.processName;
    processList.append(std::move(item));
  }
  return core::WriteFastJson(message);
}

}  // namespace

std::string ProcessInfoReportText(const std::vector<ProcessInfoRecord>& records) {
  return ReportText(records, records.size());
}

std::string FittedProcessInfoReportText(const std::vector<ProcessInfoRecord>& records,
                                        std::size_t maxPayload, std::size_t& dropped) {
  return FitLeadingEntries(
      records.size(), maxPayload, [&records](std::size_t count) { return ReportText(records, count); }, dropped);
}

std::string BuildProcessInfoReport(std::uint32_t windowMs) {
  std::vector<ProcessInfoRecord> records;
  if (!CollectProcessList(records, windowMs)) return {};
  std::size_t dropped = 0;
  std::string text = FittedProcessInfoReportText(records, kMaxReportPayload, dropped);
  if (dropped > 0) {
    // Sent without the last processes rather than not at all: one frame
    // cannot carry more, and the frame layer would refuse the whole text.
    core::WriteLog("ReportProcessInfo: the report of %u processes does not fit one frame, the last %u left out",
                   static_cast<unsigned>(records.size()), static_cast<unsigned>(dropped));
  }
  return text;
}

// The caller's thread is held for the default window before `send` runs on it.
void ReportProcessInfo(const std::function<void(std::string)>& send) { send(BuildProcessInfoReport()); }

}  // namespace reports
