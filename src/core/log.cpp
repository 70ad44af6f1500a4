// The log writer and its two text helpers.
#include "core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/hex.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace core {

namespace {

constexpr std::size_t kMessageBuffer = 65536;
constexpr std::size_t kLineBuffer = 65535;
constexpr std::size_t kTaggedBuffer = 1500;
constexpr std::size_t kHexBuffer = 1000;
constexpr std::size_t kFolderBuffer = 261;
constexpr std::size_t kFileNameBuffer = 260;

constexpr const char* kSettingsKey = "SOFTWARE\\VarnelService";
constexpr const char* kFileLimitValue = "LogFileLimit";
constexpr const char* kFolderLimitValue = "LogFolderLimit";
// Moving on stops after this many full files in a row: only files other
// programs put in the way could make that many.
constexpr unsigned kMaxSkippedFiles = 1000;

std::string Format(std::size_t capacity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// vsnprintf into a buffer of `capacity` bytes, as a fixed buffer of that size
// would hold it (cut to capacity - 1 characters), read back as a C string: a
// zero byte that %c put in ends the text, whatever its length. Most texts are
// short: they are formatted on the stack, and only a longer one takes a
// second pass.
std::string FormatV(std::size_t capacity, const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (needed < 0) {
    out.clear();
  } else if (static_cast<std::size_t>(needed) < sizeof small) {
    out.assign(small);
  } else {
    std::size_t size = std::min(static_cast<std::size_t>(needed) + 1, capacity);
    std::vector<char> buf(size);
    std::vsnprintf(buf.data(), buf.size(), format, again);
    out.assign(buf.data());
  }
  va_end(again);
  if (out.size() >= capacity) out.resize(capacity - 1);
  return out;
}

std::string Format(std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(capacity, format, args);
  va_end(args);
  return out;
}

std::string DateText(const platform::clock::LocalTime& t) {
  return Format(111, "%04d-%02d-%02d", t.year, t.month, t.day);
}

std::string StampText(const platform::clock::LocalTime& t) {
  return Format(111, "%04d-%02d-%02d.%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsDateText(std::string_view text) {
  return text.size() == 10 && text[4] == '-' && text[7] == '-' && AllDigits(text.substr(0, 4)) &&
         AllDigits(text.substr(5, 2)) && AllDigits(text.substr(8, 2));
}

bool Older(const LogFileName& a, const LogFileName& b) {
  return a.date != b.date ? a.date < b.date : a.sequence < b.sequence;
}

// The bytes a line takes on the disk at most: a text-mode file on Windows
// writes each line feed as CR LF.
std::uint64_t DiskBytes(const std::string& line) {
  return line.size() + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n'));
}

std::uint64_t FileLimit(const LogLimits& limits) { return std::min(limits.fileBytes, limits.folderBytes); }

}  // namespace

LogLimits ReadLogLimits() {
  using platform::registry::Hive;
  LogLimits limits;
  auto file = platform::registry::ReadDword(Hive::LocalMachine, kSettingsKey, kFileLimitValue);
  if (file && file.value() != 0) limits.fileBytes = file.value();
  auto folder = platform::registry::ReadDword(Hive::LocalMachine, kSettingsKey, kFolderLimitValue);
  if (folder && folder.value() != 0) limits.folderBytes = folder.value();
  return limits;
}

std::optional<LogFileName> ParseLogFileName(std::string_view name) {
  constexpr std::string_view kExtension = ".txt";
  if (name.size() < 10 + kExtension.size() || name.substr(name.size() - kExtension.size()) != kExtension) {
    return std::nullopt;
  }
  LogFileName parsed;
  parsed.date = std::string(name.substr(0, 10));
  if (!IsDateText(parsed.date)) return std::nullopt;
  std::string_view rest = name.substr(10, name.size() - 10 - kExtension.size());
  if (rest.empty()) return parsed;
  // ".N" with N from 1 written without leading zeros, so that each file has one name.
  if (rest[0] != '.') return std::nullopt;
  rest.remove_prefix(1);
  if (!AllDigits(rest) || rest[0] == '0' || rest.size() > 9) return std::nullopt;
  parsed.sequence = static_cast<unsigned>(std::stoul(std::string(rest)));
  return parsed;
}

std::string LogFileNameText(const LogFileName& name) {
  if (name.sequence == 0) return name.date + ".txt";
  return name.date + "." + std::to_string(name.sequence) + ".txt";
}

unsigned LastSequence(const std::vector<LogFileEntry>& files, const std::string& date) {
  unsigned last = 0;
  for (const auto& f : files) {
    auto parsed = ParseLogFileName(f.name);
    if (parsed && parsed->date == date) last = std::max(last, parsed->sequence);
  }
  return last;
}

std::vector<std::string> LogFilesToRemove(const std::vector<LogFileEntry>& files, const std::string& current,
                                          const LogLimits& limits) {
  struct Other {
    LogFileName name;
    const LogFileEntry* entry;
  };
  std::vector<Other> others;
  std::uint64_t total = 0;
  for (const auto& f : files) {
    auto parsed = ParseLogFileName(f.name);
    if (!parsed || f.name == current) continue;
    others.push_back(Other{*parsed, &f});
    total += f.size;
  }
  std::sort(others.begin(), others.end(), [](const Other& a, const Other& b) { return Older(a.name, b.name); });
  const std::uint64_t room = FileLimit(limits);
  std::vector<std::string> remove;
  for (const auto& o : others) {
    if (total <= limits.folderBytes && limits.folderBytes - total >= room) break;
    remove.push_back(o.entry->name);
    total -= o.entry->size;
  }
  return remove;
}

Logger::Logger(TimeSource now, LimitsSource limits) : now_(std::move(now)), limitsSource_(std::move(limits)) {}

void Logger::Resolve() {
  const std::string date = DateText(now_());
  auto roaming = platform::files::KnownFolderPath(platform::files::KnownFolder::RoamingAppData);
  if (!roaming) {
    // A file in the current directory; the folder stays unresolved, so the
    // next call tries again and may pick a new date.
    if (base_ != date) Begin(date);
    NameFile();
    return;
  }
  folder_ = Format(kFolderBuffer, "%s\\Morva\\VarnelService\\Log\\", WideToAnsi(roaming.value().c_str()).c_str());
  auto attrs = platform::files::GetAttributes(folder_);
  if (!attrs || !attrs.value().directory) {
    if (!CreateDirectoryPath(folder_)) {
      // The folder text is set and the file name is not: the log stays off.
      fileName_.clear();
      return;
    }
  }
  Begin(date);
}

void Logger::Begin(const std::string& date) {
  date_ = date;
  base_ = folder_ + date;
  // The run goes on in the last file of its date, so that the numbers keep
  // the order in which the lines were written.
  const std::vector<LogFileEntry> files = ListFiles();
  sequence_ = LastSequence(files, date_);
  NameFile();
  Prune(files);
}

void Logger::NameFile() {
  const std::string name = LogFileNameText(LogFileName{date_, sequence_});
  fileName_ = Format(kFileNameBuffer, "%s%s", folder_.c_str(), name.c_str());
}

std::vector<LogFileEntry> Logger::ListFiles() const {
  // The current directory when the roaming folder could not be found.
  auto listing = platform::file_tree::List(folder_.empty() ? std::string(".") : folder_);
  std::vector<LogFileEntry> files;
  if (!listing) return files;
  for (const auto& e : listing.value().entries) {
    if (e.directory || !ParseLogFileName(e.name)) continue;
    auto size = platform::files::FileSize(folder_ + e.name);
    if (size) files.push_back(LogFileEntry{e.name, size.value()});
  }
  return files;
}

void Logger::Prune(const std::vector<LogFileEntry>& files) {
  const std::string current = LogFileNameText(LogFileName{date_, sequence_});
  for (const auto& name : LogFilesToRemove(files, current, *limits_)) {
    // A file another program holds open stays; the next file's start tries again.
    (void)platform::files::RemoveFile(folder_ + name);
  }
}

base::Result<platform::files::FilePtr> Logger::OpenWithRoom(std::uint64_t bytes) {
  const std::uint64_t limit = FileLimit(*limits_);
  for (unsigned skipped = 0;; ++skipped) {
    auto file = platform::files::Open(fileName_, "a+");
    if (!file) return file;
    std::FILE* f = file.value().get();
    // In append mode every write goes to the end; the position is only read here.
    const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1L;
    // A size that cannot be told (beyond what a long holds) counts as full.
    if (size == 0 || (size > 0 && static_cast<std::uint64_t>(size) + bytes <= limit) || skipped == kMaxSkippedFiles) {
      return file;
    }
    ++sequence_;
    NameFile();
    Prune(ListFiles());
  }
}

int Logger::Write(std::string_view message) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!limits_) limits_ = limitsSource_ ? limitsSource_() : LogLimits{};
  if (folder_.size() <= 3) {
    Resolve();
    if (folder_.size() > 3 && fileName_.empty()) return 0;
  }
  const platform::clock::LocalTime now = now_();
  // Lines come in bursts within one second: format the stamp once per second.
  if (now.second != stampTime_.second || now.minute != stampTime_.minute || now.hour != stampTime_.hour ||
      now.day != stampTime_.day || now.month != stampTime_.month || now.year != stampTime_.year ||
      stamp_.empty()) {
    stampTime_ = now;
    stamp_ = StampText(now);
  }
  const std::string& stamp = stamp_;
  // "[stamp] message\n" must fit the line buffer with its line end.
  std::size_t room = kLineBuffer - 1 - (stamp.size() + 3) - 1;
  const std::string_view shown = message.substr(0, room);
  // One line buffer, reused under the lock: a line costs no allocation.
  std::string& line = line_;
  line.clear();
  line += '[';
  line += stamp;
  line += "] ";
  line += shown;
  line += '\n';
  if (sink_) {
    sink_(line);
    return 1;
  }
  if (fileName_.empty()) return 0;
  auto file = OpenWithRoom(DiskBytes(line));
  if (!file) return 0;
  std::fwrite(line.data(), 1, line.size(), file.value().get());
  return 1;
}

void Logger::SetSink(Sink sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  sink_ = std::move(sink);
}

std::string Logger::FileName() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return fileName_;
}

Logger& DefaultLogger() {
  static Logger logger;
  return logger;
}

int WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatV(kMessageBuffer, format, args);
  va_end(args);
  return DefaultLogger().Write(message);
}

void WriteTaggedLog(const char* tag, const char* text) {
  std::string line = Format(kTaggedBuffer, "[%s]: %s", tag != nullptr ? tag : "", text != nullptr ? text : "");
  WriteLog("%s", line.c_str());
}

std::string HexText(const void* bytes, int count) {
  std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (n > (kHexBuffer - 1) / 2) n = (kHexBuffer - 1) / 2;
  return base::LowerHex(bytes, n);
}

int WriteHexLog(const char* tag, const void* bytes, int count) {
  WriteTaggedLog(tag, HexText(bytes, count).c_str());
  return 1;
}

std::string WideToAnsi(const char16_t* wide) {
  return wide != nullptr ? platform::text::WideToAnsi(std::u16string(wide)) : std::string();
}

bool CreateDirectoryPath(const std::string& path) {
  std::string built;
  std::string segment;
  for (std::size_t i = 0; i < path.size(); ++i) {
    segment += path[i];
    if (path[i] == '\\' || i + 1 == path.size()) {
      built += segment;
      segment.clear();
      if (!platform::files::Exists(built) && !platform::files::MakeDirectory(built)) return false;
    }
  }
  return true;
}

}  // namespace core
