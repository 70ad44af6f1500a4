// The service's one log: a text file in the roaming application-data folder,
// named by the date the service started, one time-stamped line per call.
// Every thread writes to it; a call writes one whole line or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace core {

// The log's state and its writer. The service uses the one DefaultLogger();
// tests make their own with a clock of their choosing.
class Logger {
 public:
  using TimeSource = std::function<platform::clock::LocalTime()>;
  // Receives each finished line ("[time stamp] message\n") in place of the file.
  using Sink = std::function<void(const std::string& line)>;

  explicit Logger(TimeSource now = platform::clock::Now);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Appends one line with the message. 1 when written, 0 when the folder could
  // not be created or the file not opened. Safe to call from any thread.
  int Write(std::string_view message);

  // Replaces the file with a sink, or restores the file when sink is empty.
  void SetSink(Sink sink);

  // The file name chosen so far (a Windows path; empty until resolved).
  std::string FileName() const;

 private:
  void Resolve();

  TimeSource now_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::string folder_;    // "<roaming>\Morva\VarnelService\Log\", at most 260 characters
  std::string fileName_;  // folder + date + ".txt", at most 259 characters
  platform::clock::LocalTime stampTime_;  // the time stamp_ shows
  std::string stamp_;
  std::string line_;  // the line being written
};

Logger& DefaultLogger();

// printf-style; the message becomes one line of the default log. 1 when written.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes "[tag]: text", cut to 1,499 characters.
void WriteTaggedLog(const char* tag, const char* text);

// Writes the first `count` bytes (at most 499 shown) as lower-case hex digits
// without separators, tagged. Always returns 1.
int WriteHexLog(const char* tag, const void* bytes, int count);

// Lower-case hex of the bytes, at most 499 of them: the text WriteHexLog writes.
std::string HexText(const void* bytes, int count);

// The UTF-16 text in the system's narrow encoding (ANSI code page on Windows).
std::string WideToAnsi(const char16_t* wide);

// Creates every missing level of a backslash-separated path; a trailing
// backslash creates the last level too. False when a level cannot be created.
bool CreateDirectoryPath(const std::string& path);

}  // namespace core
