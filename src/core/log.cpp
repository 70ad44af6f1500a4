// The log writer and its two text helpers.
#include "core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace core {

namespace {

constexpr std::size_t kMessageBuffer = 65536;
constexpr std::size_t kLineBuffer = 65535;
constexpr std::size_t kTaggedBuffer = 1500;
constexpr std::size_t kHexBuffer = 1000;
constexpr std::size_t kFolderBuffer = 261;
constexpr std::size_t kFileNameBuffer = 260;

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

}  // namespace

Logger::Logger(TimeSource now) : now_(std::move(now)) {}

void Logger::Resolve() {
  std::string date = DateText(now_());
  auto roaming = platform::files::KnownFolderPath(platform::files::KnownFolder::RoamingAppData);
  if (!roaming) {
    // A file in the current directory; the folder stays unresolved, so the
    // next call tries again and may pick a new date.
    fileName_ = Format(kFileNameBuffer, "%s.txt", date.c_str());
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
  fileName_ = Format(kFileNameBuffer, "%s%s.txt", folder_.c_str(), date.c_str());
}

int Logger::Write(std::string_view message) {
  std::lock_guard<std::mutex> guard(mutex_);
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
  auto file = platform::files::Open(fileName_, "a+");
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
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::size_t n = count > 0 && p != nullptr ? static_cast<std::size_t>(count) : 0;
  if (n > (kHexBuffer - 1) / 2) n = (kHexBuffer - 1) / 2;
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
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
