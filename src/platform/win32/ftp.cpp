// FTP downloads with WinINet: passive mode, image type, never from the cache,
// the system's preconfigured proxy settings.
#include "platform/ftp.h"

#include <windows.h>
#include <wininet.h>

#include <memory>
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

core::Result<Transfer> Download(const UrlParts& url, Receiver& receiver) {
  InternetHandle library(InternetOpenA("WinInet Ftp Download V1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!library) return Failure("InternetOpen");
  InternetHandle connection(InternetConnectA(library.get(), url.host.c_str(), url.port, url.userName.c_str(),
                                             url.password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  if (!connection) return Failure("InternetConnect");
  // The listing's size stands in where FtpGetFileSize gives none (Wine's is a
  // stub returning 0). A connection carries one transfer at a time, so the
  // listing is read before the file is opened.
  DWORD listedSize = 0;
  bool listed = false;
  WIN32_FIND_DATAA found{};
  if (HINTERNET find = FtpFindFirstFileA(connection.get(), url.path.c_str(), &found, INTERNET_FLAG_RELOAD, 0)) {
    listed = true;
    listedSize = found.nFileSizeLow;
    InternetCloseHandle(find);
  }
  InternetHandle file(FtpOpenFileA(connection.get(), url.path.c_str(), GENERIC_READ,
                                   FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
  if (!file) return Failure("FtpOpenFile");
  DWORD high = 0;
  DWORD size = FtpGetFileSize(file.get(), &high);
  if (size == INVALID_FILE_SIZE || size == 0) {
    if (!listed) {
      if (size == INVALID_FILE_SIZE) return Failure("FtpGetFileSize");
    } else {
      size = listedSize;
    }
  }
  if (!receiver.Begin(size)) return Transfer{LastResponse()};
  std::vector<char> chunk(kChunk, '\0');
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(file.get(), chunk.data(), kChunk, &read)) return Failure("InternetReadFile");
    if (read == 0) break;
    if (!receiver.Chunk(chunk.data(), read)) break;
  }
  return Transfer{LastResponse()};
}

}  // namespace platform::ftp
