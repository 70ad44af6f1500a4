// The service's one log: a text file in the roaming application-data folder,
// named by the date the service started, one time-stamped line per call.
// Every thread writes to it; a call writes one whole line or nothing. A full
// file goes on in the next one of its date ("2027-01-02.1.txt"), and the
// oldest files of the folder go so that the log keeps within its bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace core {

// How large the log may grow, in bytes. A file holds at most fileBytes
// (a single longer line alone excepted); the folder's log files together at
// most folderBytes. Line ends count as two bytes, as Windows writes them.
struct LogLimits {
  std::uint64_t fileBytes = std::uint64_t{64} << 20;
  std::uint64_t folderBytes = std::uint64_t{1} << 30;
};

// The bounds set by the DWORD values "LogFileLimit" and "LogFolderLimit"
// (bytes) of HKEY_LOCAL_MACHINE\SOFTWARE\VarnelService; a value that is
// missing or 0 leaves that bound at its default.
LogLimits ReadLogLimits();

// The name of one of the log's files: "2027-01-02.txt" is the date's first
// file (sequence 0), "2027-01-02.1.txt" the next (sequence 1), and so on.
struct LogFileName {
  std::string date;  // "YYYY-MM-DD"
  unsigned sequence = 0;
};

// The log file a name stands for, or nothing when the name has another form.
std::optional<LogFileName> ParseLogFileName(std::string_view name);
std::string LogFileNameText(const LogFileName& name);

struct LogFileEntry {
  std::string name;  // without the folder
  std::uint64_t size = 0;
};

// The highest sequence number among the date's log files, 0 when there is none.
unsigned LastSequence(const std::vector<LogFileEntry>& files, const std::string& date);

// The log files of a folder to remove, oldest first (by date, then
// sequence), so that the others and the file `current`, grown to the file
// bound, keep within the folder bound. `current` is never among them; names
// of another form are neither counted nor removed.
std::vector<std::string> LogFilesToRemove(const std::vector<LogFileEntry>& files, const std::string& current,
                                          const LogLimits& limits);

// The log's state and its writer. The service uses the one DefaultLogger();
// tests make their own with a clock of their choosing.
class Logger {
 public:
  using TimeSource = std::function<platform::clock::LocalTime()>;
  // Receives each finished line ("[time stamp] message\n") in place of the file.
  using Sink = std::function<void(const std::string& line)>;
  // Asked once, at the first line.
  using LimitsSource = std::function<LogLimits()>;

  explicit Logger(TimeSource now = platform::clock::Now, LimitsSource limits = ReadLogLimits);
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
  // Starts on the files of `date` in folder_: the last of them, then prunes.
  void Begin(const std::string& date);
  // Makes fileName_ the file of date_ and sequence_.
  void NameFile();
  // The log files of folder_ (the current directory when it is empty).
  std::vector<LogFileEntry> ListFiles() const;
  // Removes the oldest of `files` that the folder bound leaves no room for.
  void Prune(const std::vector<LogFileEntry>& files);
  // The file to append `bytes` more to, moving on to the next sequence
  // while the current file has no room for them; fails when one cannot be opened.
  base::Result<platform::files::FilePtr> OpenWithRoom(std::uint64_t bytes);

  TimeSource now_;
  LimitsSource limitsSource_;
  std::optional<LogLimits> limits_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::string folder_;    // "<roaming>\Morva\VarnelService\Log\", at most 260 characters
  std::string fileName_;  // folder + date [+ "." sequence] + ".txt", at most 259 characters
  std::string base_;      // folder + date of the files in use; empty until resolved
  std::string date_;
  unsigned sequence_ = 0;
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
