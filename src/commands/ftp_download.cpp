// The update package's download into its file.
#include "commands/ftp_download.h"

#include <cctype>
#include <cinttypes>
#include <cstring>

#include "core/log.h"
#include "platform/drives.h"

namespace commands {

namespace {

// The free space of the drive a Windows path lies on; none when the path names
// no drive or the drive gives no figure.
bool DriveFreeSpace(const std::string& path, std::uint64_t& free) {
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  auto space = platform::drives::FreeSpace(path.substr(0, 3));
  if (!space) return false;
  free = space.value().freeBytesToCaller;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool DownloadFile::Refuse(const char* why, std::uint64_t size, std::uint64_t limit) {
  core::WriteLog("FTP Download refused: the file's size %" PRIu64 " is above %s (%" PRIu64 ")", size, why, limit);
  refusalLogged_ = true;
  return false;
}

bool DownloadFile::Begin(std::uint64_t size) {
  if (size > kMaxUpdateSize) return Refuse("the largest update package", size, kMaxUpdateSize);
  std::uint64_t free = 0;
  if (DriveFreeSpace(path_, free) && size > free) return Refuse("the free space of the temporary drive", size, free);
  // Read and write access, shared for both, always made anew, as the one
  // write of the whole file had it.
  auto opened = platform::files::Open(path_, "w+b");
  if (!opened) {
    refusalLogged_ = true;  // Finish logs it, as the write of the file did
    return false;
  }
  file_ = std::move(opened.value());
  size_ = size;
  received_ = 0;
  return true;
}

bool DownloadFile::Chunk(const char* data, std::size_t count) {
  if (!file_ || count > size_ - received_) {
    overrun_ = true;
    return false;
  }
  if (std::fwrite(data, 1, count, file_.get()) != count) {
    core::WriteLog("FTP Download cannot write the file [%s]", path_.c_str());
    refusalLogged_ = true;
    overrun_ = true;
    return false;
  }
  received_ += count;
  return true;
}

base::Result<void> DownloadFile::Finish() {
  const bool whole = Whole();
  std::FILE* f = file_.release();
  const bool closed = f == nullptr || std::fclose(f) == 0;
  if (whole && closed) return base::Ok();
  auto emptied = platform::files::Open(path_, "w+b");
  if (!emptied) return base::MakeOsError("CreateFile", emptied.error().code, emptied.error().text);
  return base::Ok();
}

// The code is narrowed to int because the format reads it with %d.
void LogInternetError(const std::string& operation, std::int64_t code, const std::string& response) {
  core::WriteLog("%s Error[%d] Detail[%s]\n", operation.c_str(), static_cast<int>(code), response.c_str());
}

std::string MaskSecrets(std::string response, const std::string& userName, const std::string& password) {
  for (const std::string* secret : {&userName, &password}) {
    if (secret->empty()) continue;
    // The search resumes behind the six asterisks, so a secret that itself consists of asterisks
    // cannot match its own mask forever. With the secret "ab", "xabyab" becomes "x******yab", and
    // the next search starts at index 7.
    for (std::size_t at = response.find(*secret); at != std::string::npos; at = response.find(*secret, at + 6)) {
      response.replace(at, secret->size(), "******");
    }
  }
  return response;
}

std::string EscapeUrlCredential(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || std::strchr("%/\\@:#?", ch) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string UnescapeUrlCredential(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool FtpDownload(const std::string& url, DownloadFile& file, const platform::ftp::TimeLimits& limits,
                 std::string* lastResponse) {
  auto parts = platform::ftp::CrackUrl(url);
  if (!parts) {
    LogInternetError("InternetCrackUrl", parts.error().code, "");
    return false;
  }
  platform::ftp::UrlParts u = parts.value();
  u.userName = UnescapeUrlCredential(u.userName);
  u.password = UnescapeUrlCredential(u.password);
  auto transfer = platform::ftp::Download(u, file, limits);
  if (!transfer) {
    const std::string response = MaskSecrets(transfer.error().text, u.userName, u.password);
    if (lastResponse != nullptr) *lastResponse = response;
    LogInternetError(transfer.error().operation, transfer.error().code, response);
    return false;
  }
  const std::string response = MaskSecrets(transfer.value().lastResponse, u.userName, u.password);
  if (lastResponse != nullptr) *lastResponse = response;
  if (!file.Whole()) {
    // The data ended before the announced size or went past it: not the
    // file the server announced. A refusal of the receiver's own is logged.
    if (!file.RefusalLogged()) LogInternetError("InternetReadFile", 0, response);
    return false;
  }
  return true;
}

}  // namespace commands
