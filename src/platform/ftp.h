// Downloading one file over FTP, for the automatic update. Windows: WinINet
// (passive mode, image type, never from the cache, the system's proxy
// settings); Linux: libcurl with the same results. Called from the serial
// reader thread that runs an update; one download at a time per caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace platform::ftp {

// The parts of an "ftp://user:password@host:port/path" URL, not decoded.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string userName;
  std::string password;
  std::string path;       // with the extra information ("?", "#" part) appended
  std::uint16_t port = 0;  // 0: the standard FTP port, 21
};

// Splits a URL as InternetCrackUrlA does without flags; each part at most
// 259 characters. Fails with the operation "InternetCrackUrl".
base::Result<UrlParts> CrackUrl(const std::string& url);

// Takes the file as it arrives.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The file size the server announced, whole (all 64 bits), once, before
  // any data. False refuses the file; the download then ends.
  virtual bool Begin(std::uint64_t size) = 0;
  // One chunk of at most 4,096 bytes. False ends the reading at once.
  virtual bool Chunk(const char* data, std::size_t count) = 0;
};

// How long a download may take. A server that sends nothing (no response, no
// data) for `silence`, or a download still running after TotalFor(size),
// fails it with WinINet's timeout code 12002 in the step it was in.
struct TimeLimits {
  std::chrono::milliseconds silence{30000};
  std::chrono::milliseconds base{60000};       // the total for an empty file
  std::chrono::milliseconds perUnit{1000};     // added for every `unitBytes` of the size
  std::uint64_t unitBytes = 100000;

  // The total for a file of `size` bytes (the base before the size is known).
  std::chrono::milliseconds TotalFor(std::uint64_t size) const {
    return base + perUnit * static_cast<std::chrono::milliseconds::rep>(size / unitBytes);
  }
};

struct Transfer {
  std::string lastResponse;  // the server's last response, for the log
};

// Logs in, opens `url.path` from the server's root (not from the folder the
// login lands in) and reads it until the data ends (Linux) or the announced
// size is reached (Windows), or the receiver stops it; the receiver judges
// whether the file came whole. Fails with the operation of the failing step
// ("InternetOpen", "InternetConnect", "FtpOpenFile", "FtpGetFileSize" when no
// size can be determined, "InternetReadFile"), WinINet's error code (the same
// numbers on Linux) and the last response received on this download's own
// connection as the text (empty when there was none).
base::Result<Transfer> Download(const UrlParts& url, Receiver& receiver, const TimeLimits& limits);

}  // namespace platform::ftp
