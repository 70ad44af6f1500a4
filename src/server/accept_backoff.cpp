#include "server/accept_backoff.h"

#include <algorithm>

namespace server {

std::uint32_t AcceptBackoff::Failed() {
  ++failures_;
  pauseMs_ = pauseMs_ == 0 ? kFirstAcceptPauseMs : std::min(pauseMs_ * 2, kLongestAcceptPauseMs);
  return pauseMs_;
}

std::uint32_t AcceptBackoff::Succeeded() {
  const std::uint32_t count = failures_;
  failures_ = 0;
  pauseMs_ = 0;
  return count;
}

}  // namespace server
