// FTP downloads with WinINet: passive mode, image type, never from the cache,
// the system's preconfigured proxy settings.
#include "platform/ftp.h"

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <memory>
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
core::Error Failure(const char* operation) {
  const DWORD code = GetLastError();
  return core::MakeOsError(operation, static_cast<std::int64_t>(code), LastResponse());
}

}  // namespace

core::Result<UrlParts> CrackUrl(const std::string& url) {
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

core::Error TimedOut(const char* operation) {
  return core::MakeOsError(operation, ERROR_INTERNET_TIMEOUT, LastResponse());
}

// The size of the opened file: FtpGetFileSize, or the listing's where it
// gives none (Wine's is a stub returning 0). Both are taken whole, 64 bits.
core::Result<std::uint64_t> FileSize(HINTERNET file, bool listed, std::uint64_t listedSize) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = FtpGetFileSize(file, &high);
  const bool failed = low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR;
  if (failed && !listed) return Failure("FtpGetFileSize");
  const std::uint64_t size = failed ? 0 : (static_cast<std::uint64_t>(high) << 32) | low;
  if (size == 0 && listed) return listedSize;
  return size;
}

// Reads until the announced size is reached, each read waiting only for the
// bytes there are (a slow server returns a few at a time), within the limits.
core::Result<Transfer> Read(HINTERNET file, std::uint64_t size, Receiver& receiver, const TimeLimits& limits,
                            Clock::time_point started) {
  std::vector<char> chunk(kChunk, '\0');
  const Clock::time_point deadline = started + limits.TotalFor(size);
  for (std::uint64_t received = 0; received < size;) {
    DWORD available = 0;
    const Clock::time_point asked = Clock::now();
    if (!InternetQueryDataAvailable(file, &available, 0, 0)) {
      if (GetLastError() == ERROR_INTERNET_TIMEOUT) return TimedOut("InternetReadFile");
      return Failure("InternetReadFile");
    }
    const Clock::time_point now = Clock::now();
    if (now > deadline || (available == 0 && now - asked >= limits.silence)) return TimedOut("InternetReadFile");
    if (available == 0) break;  // the data ended before the size: the receiver finds the file short
    DWORD want = available < kChunk ? available : kChunk;
    if (size - received < want) want = static_cast<DWORD>(size - received);
    DWORD read = 0;
    if (!InternetReadFile(file, chunk.data(), want, &read)) return Failure("InternetReadFile");
    if (read == 0) break;
    received += read;
    if (!receiver.Chunk(chunk.data(), read)) break;
  }
  return Transfer{LastResponse()};
}

// The whole download. Runs on a thread of its own: WinINet keeps the last
// server response per thread, and a fresh thread holds none but this
// connection's, so that no earlier order's response reaches the log.
core::Result<Transfer> DownloadOnThisThread(const UrlParts& url, Receiver& receiver, const TimeLimits& limits) {
  const Clock::time_point started = Clock::now();
  InternetHandle library(InternetOpenA("WinInet Ftp Download V1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!library) return Failure("InternetOpen");
  // Handles made from the library handle take its timeouts.
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
    SetTimeout(library.get(), option, limits.silence);
  }
  InternetHandle connection(InternetConnectA(library.get(), url.host.c_str(), url.port, url.userName.c_str(),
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
  return Read(file.get(), size.value(), receiver, limits, started);
}

}  // namespace

core::Result<Transfer> Download(const UrlParts& url, Receiver& receiver, const TimeLimits& limits) {
  std::optional<core::Result<Transfer>> result;
  std::thread worker([&] { result.emplace(DownloadOnThisThread(url, receiver, limits)); });
  worker.join();
  return std::move(*result);
}

}  // namespace platform::ftp
