// The update package's download, written to its file as it arrives, so that
// memory use does not depend on the file's size. Called from the serial reader
// thread running an update.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/files.h"
#include "platform/ftp.h"

namespace commands {

// The limits of the update's download: no byte from the server for 30 s, or a
// total above 60 s plus 1 s for every 100 kB of the announced size, fails it.
inline constexpr platform::ftp::TimeLimits kUpdateTimeLimits{};

// The largest package the service takes: larger ones are refused before any
// byte is written.
inline constexpr std::uint64_t kMaxUpdateSize = std::uint64_t{1} << 30;

// The download into its file at a Windows path. A size above kMaxUpdateSize or
// above the free space of the file's drive is refused with one log line before
// the file is made; a chunk that would go past the announced size is refused
// (the reading ends there). The file counts as whole only when every byte came
// and no more.
class DownloadFile : public platform::ftp::Receiver {
 public:
  explicit DownloadFile(std::string path) : path_(std::move(path)) {}

  bool Begin(std::uint64_t size) override;
  bool Chunk(const char* data, std::size_t count) override;

  bool Whole() const { return file_ && !overrun_ && received_ == size_; }
  // True when the receiver refused the file and logged why (or Finish will).
  bool RefusalLogged() const { return refusalLogged_; }
  // Closes the file. A download that did not come whole leaves the file empty,
  // as the update goes on with an empty file then. Fails with the operation
  // "CreateFile" when the file cannot be made (or made empty).
  base::Result<void> Finish();

 private:
  bool Refuse(const char* why, std::uint64_t size, std::uint64_t limit);

  std::string path_;
  platform::files::FilePtr file_;
  std::uint64_t size_ = 0;
  std::uint64_t received_ = 0;
  bool overrun_ = false;
  bool refusalLogged_ = false;
};

// Logs "%s Error[%d] Detail[%s]\n" with the operation, the error code and the
// server's last response.
void LogInternetError(const std::string& operation, std::int64_t code, const std::string& response);

// Downloads the file the URL names into `file` within `limits`. True when the
// whole file came; false with the failing step logged. `lastResponse`
// receives the last response of this download's own connection, masked. The
// URL itself and the credentials in it are never logged.
bool FtpDownload(const std::string& url, DownloadFile& file, const platform::ftp::TimeLimits& limits,
                 std::string* lastResponse = nullptr);

// `response` with every occurrence of the non-empty secrets masked.
std::string MaskSecrets(std::string response, const std::string& userName, const std::string& password);

// A user name or password as the URL carries it: "%", "/", "\", "@", ":", "#",
// "?", blanks and control characters percent-escaped, everything else as it
// is (so an ordinary password reads the same). UnescapeUrlCredential is its inverse.
std::string EscapeUrlCredential(const std::string& text);
std::string UnescapeUrlCredential(const std::string& text);

}  // namespace commands
