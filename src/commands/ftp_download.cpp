// The update package's download into one buffer.
#include "commands/ftp_download.h"

#include <cstring>
#include <new>

#include "core/log.h"

namespace commands {

// Receives the update package into memory and accepts it only when complete. FtpDownload cracks
// the URL and passes a DownloadBuffer to the transfer, which calls Begin with the announced size
// and then Chunk for the data. Whole must be asked before Take, because Take resets the state it
// judges by. Server responses pass through MaskSecrets before they are logged or returned.
bool DownloadBuffer::Begin(std::uint32_t size) {
  try {
    data_.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  received_ = 0;
  begun_ = true;
  return true;
}

bool DownloadBuffer::Chunk(const char* data, std::size_t count) {
  // received_ never exceeds the buffer's size, so the subtraction cannot wrap. With 10 bytes
  // announced and 8 received, a chunk of 3 is refused whole, and overrun_ keeps Whole false from
  // then on.
  if (!begun_ || count > data_.size() - received_) {
    overrun_ = true;
    return false;
  }
  std::memcpy(data_.data() + received_, data, count);
  received_ += count;
  return true;
}

std::vector<char> DownloadBuffer::Take() {
  std::vector<char> out;
  out.swap(data_);
  received_ = 0;
  begun_ = false;
  overrun_ = false;
  return out;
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

bool FtpDownload(const std::string& url, std::vector<char>& data, std::uint32_t& length, std::string* lastResponse) {
  // Cleared first, so that the failure returns below leave no earlier content behind.
  data.clear();
  length = 0;
  auto parts = platform::ftp::CrackUrl(url);
  if (!parts) {
    LogInternetError("InternetCrackUrl", parts.error().code, "");
    return false;
  }
  const auto& u = parts.value();
  DownloadBuffer buffer;
  auto transfer = platform::ftp::Download(u, buffer);
  if (!transfer) {
    const std::string response = MaskSecrets(transfer.error().text, u.userName, u.password);
    if (lastResponse != nullptr) *lastResponse = response;
    LogInternetError(transfer.error().operation, transfer.error().code, response);
    return false;
  }
  const std::string response = MaskSecrets(transfer.value().lastResponse, u.userName, u.password);
  if (lastResponse != nullptr) *lastResponse = response;
  if (!buffer.Whole()) {
    // The data ended before the announced size, went past it, or no buffer
    // of that size could be had: not the file the server announced.
    LogInternetError("InternetReadFile", 0, response);
    return false;
  }
  data = buffer.Take();
  length = static_cast<std::uint32_t>(data.size());
  return true;
}

}  // namespace commands
