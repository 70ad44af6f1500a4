// The update package's download: the whole file into one buffer of the size
// the server announces. Called from the serial reader thread running an update.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ftp.h"

namespace commands {

// Holds exactly the announced size. A chunk that would go past it is refused
// (the reading ends there); the file counts as whole only when every byte
// came and no more.
class DownloadBuffer : public platform::ftp::Receiver {
 public:
  bool Begin(std::uint32_t size) override;
  bool Chunk(const char* data, std::size_t count) override;

  bool Whole() const { return begun_ && !overrun_ && received_ == data_.size(); }
  std::size_t Received() const { return received_; }
  // Hands the buffer out; the receiver is empty afterwards.
  std::vector<char> Take();

 private:
  std::vector<char> data_;
  std::size_t received_ = 0;
  bool begun_ = false;
  bool overrun_ = false;
};

// Logs "%s Error[%d] Detail[%s]\n" with the operation, the error code and the
// server's last response.
void LogInternetError(const std::string& operation, std::int64_t code, const std::string& response);

// Downloads the file the URL names. True with the whole file in `data` and its
// size in `length`; false with `data` empty and `length` 0, the failing step
// logged. `lastResponse` receives the server's last response. The URL itself
// and the credentials in it are never logged.
bool FtpDownload(const std::string& url, std::vector<char>& data, std::uint32_t& length,
                 std::string* lastResponse = nullptr);

// `response` with every occurrence of the non-empty secrets masked.
std::string MaskSecrets(std::string response, const std::string& userName, const std::string& password);

}  // namespace commands
