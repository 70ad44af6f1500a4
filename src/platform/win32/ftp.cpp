// FTP downloads with WinINet: passive mode, image type, never from the cache,
// the system's preconfigured proxy settings.
#include "platform/ftp.h"

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform::ftp {

namespace {

constexpr DWORD kPartCapacity = 259;
constexpr DWORD kChunk = 4096;

struct InternetCloser {
  void operator()(HINTERNET h) const { InternetCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// The server's last response, into a 260-byte buffer; CR/LF trimmed.
std::string LastResponse() {
  char text[260] = "";
  DWORD error = 0;
  DWORD length = sizeof text;
  if (!InternetGetLastResponseInfoA(&error, text, &length)) return std::string();
  std::string s(text, length < sizeof text ? length : sizeof text - 1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}

// The failed call's error code, read before anything else runs.
base::Error Failure(const char* operation) {
  const DWORD code = GetLastError();
  return base::MakeOsError(operation, static_cast<std::int64_t>(code), LastResponse());
}

}  // namespace

base::Result<UrlParts> CrackUrl(const std::string& url) {
  char scheme[kPartCapacity + 1] = "";
  char host[kPartCapacity + 1] = "";
  char user[kPartCapacity + 1] = "";
  char password[kPartCapacity + 1] = "";
  char path[kPartCapacity + 1] = "";
  char extra[kPartCapacity + 1] = "";
  URL_COMPONENTSA c{};
  c.dwStructSize = sizeof c;
  c.lpszScheme = scheme;
  c.dwSchemeLength = kPartCapacity;
  c.lpszHostName = host;
  c.dwHostNameLength = kPartCapacity;
  c.lpszUserName = user;
  c.dwUserNameLength = kPartCapacity;
  c.lpszPassword = password;
  c.dwPasswordLength = kPartCapacity;
  c.lpszUrlPath = path;
  c.dwUrlPathLength = kPartCapacity;
  c.lpszExtraInfo = extra;
  c.dwExtraInfoLength = kPartCapacity;
  if (!InternetCrackUrlA(url.c_str(), 0, 0, &c)) return Failure("InternetCrackUrl");
  UrlParts parts;
  parts.scheme = scheme;
  parts.host = host;
  parts.userName = user;
  parts.password = password;
  parts.path = std::string(path) + extra;
  parts.port = c.nPort;
  return parts;
}

namespace {

using Clock = std::chrono::steady_clock;

// A timeout of WinINet's own; every receive waits at most this long.
void SetTimeout(HINTERNET handle, DWORD option, std::chrono::milliseconds limit) {
  DWORD ms = static_cast<DWORD>(limit.count());
  InternetSetOptionA(handle, option, &ms, sizeof ms);
}

// The size of the opened file: FtpGetFileSize, or the listing's where it
// gives none (Wine's is a stub returning 0). Both are taken whole, 64 bits.
base::Result<std::uint64_t> FileSize(HINTERNET file, bool listed, std::uint64_t listedSize) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = FtpGetFileSize(file, &high);
  const bool failed = low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR;
  if (failed && !listed) return Failure("FtpGetFileSize");
  const std::uint64_t size = failed ? 0 : (static_cast<std::uint64_t>(high) << 32) | low;
  if (size == 0 && listed) return listedSize;
  return size;
}

// What the download's thread and its watch share. The watch closes the
// library handle when a limit is passed, which makes WinINet end the call the
// download's thread is blocked in (InternetCloseHandle cancels a blocking call
// on another thread); that thread then fails in the step it was in.
class Watch {
 public:
  explicit Watch(const TimeLimits& limits) : limits_(limits), deadline_(started_ + limits.TotalFor(0)) {}

  void Opened(HINTERNET library) {
    std::lock_guard<std::mutex> guard(mutex_);
    library_ = library;
    if (timedOut_) CloseLocked();
  }
  // Closes the library handle unless the watch did (the handles made from it
  // are closed before).
  void Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    CloseLocked();
  }
  // The file is open and its size known: from now on a silence counts too.
  void Reading(std::uint64_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    deadline_ = started_ + limits_.TotalFor(size);
    reading_ = true;
    lastHeard_ = Clock::now();
  }
  void Heard() {
    std::lock_guard<std::mutex> guard(mutex_);
    lastHeard_ = Clock::now();
  }
  // The download's thread is done.
  void Done() {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  bool TimedOut() {
    std::lock_guard<std::mutex> guard(mutex_);
    return timedOut_;
  }

  // Runs on the calling thread until the download's thread is done.
  void Keep() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      const Clock::time_point now = Clock::now();
      const bool silent = reading_ && now - lastHeard_ > limits_.silence;
      if ((now > deadline_ || silent) && !timedOut_) {
        timedOut_ = true;
        CloseLocked();
      }
      changed_.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

 private:
  void CloseLocked() {
    if (library_ != nullptr) InternetCloseHandle(library_);
    library_ = nullptr;
  }

  const TimeLimits& limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const Clock::time_point started_ = Clock::now();
  Clock::time_point deadline_;
  Clock::time_point lastHeard_ = started_;
  HINTERNET library_ = nullptr;
  bool reading_ = false;
  bool done_ = false;
  bool timedOut_ = false;
};

// Reads until the announced size is reached.
base::Result<Transfer> Read(HINTERNET file, std::uint64_t size, Receiver& receiver, Watch& watch) {
  std::vector<char> chunk(kChunk, '\0');
  for (std::uint64_t received = 0; received < size;) {
    const DWORD want = size - received < kChunk ? static_cast<DWORD>(size - received) : kChunk;
    DWORD read = 0;
    if (!InternetReadFile(file, chunk.data(), want, &read)) return Failure("InternetReadFile");
    if (read == 0) break;  // the data ended before the size: the receiver finds the file short
    watch.Heard();
    received += read;
    if (!receiver.Chunk(chunk.data(), read)) break;
  }
  return Transfer{LastResponse()};
}

// The whole download, on a thread of its own: WinINet keeps the last server
// response per thread, and a fresh thread holds none but this connection's,
// so that no earlier order's response reaches the log.
base::Result<Transfer> DownloadOnItsThread(const UrlParts& url, Receiver& receiver, const TimeLimits& limits,
                                           Watch& watch) {
  // The watch owns the library handle: it may close it from its thread.
  HINTERNET library = InternetOpenA("WinInet Ftp Download V1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (library == nullptr) return Failure("InternetOpen");
  watch.Opened(library);
  struct LibraryCloser {
    Watch& watch;
    ~LibraryCloser() { watch.Close(); }
  } closer{watch};
  // Handles made from the library handle take its timeouts.
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
    SetTimeout(library, option, limits.silence);
  }
  InternetHandle connection(InternetConnectA(library, url.host.c_str(), url.port, url.userName.c_str(),
                                             url.password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  if (!connection) return Failure("InternetConnect");
  // A connection carries one transfer at a time, so the listing is read
  // before the file is opened.
  std::uint64_t listedSize = 0;
  bool listed = false;
  WIN32_FIND_DATAA found{};
  if (HINTERNET find = FtpFindFirstFileA(connection.get(), url.path.c_str(), &found, INTERNET_FLAG_RELOAD, 0)) {
    listed = true;
    listedSize = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    InternetCloseHandle(find);
  }
  InternetHandle file(FtpOpenFileA(connection.get(), url.path.c_str(), GENERIC_READ,
                                   FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
  if (!file) return Failure("FtpOpenFile");
  auto size = FileSize(file.get(), listed, listedSize);
  if (!size) return size.error();
  if (!receiver.Begin(size.value())) return Transfer{LastResponse()};
  watch.Reading(size.value());
  return Read(file.get(), size.value(), receiver, watch);
}

}  // namespace

base::Result<Transfer> Download(const UrlParts& url, Receiver& receiver, const TimeLimits& limits) {
  Watch watch(limits);
  std::optional<base::Result<Transfer>> result;
  std::thread worker([&] {
    result.emplace(DownloadOnItsThread(url, receiver, limits, watch));
    watch.Done();
  });
  watch.Keep();
  worker.join();
  if (watch.TimedOut()) {
    // A read cut short by the closed handle may also end as a short file.
    base::Error error = result->ok() ? base::MakeOsError("InternetReadFile", 0, "") : result->error();
    error.code = ERROR_INTERNET_TIMEOUT;
    return error;
  }
  return std::move(*result);
}

}  // namespace platform::ftp
