// The pause after a failed accept: while accepts keep failing (descriptors or
// memory exhausted) the accepting thread waits longer each time instead of
// spinning and logging at its packet pace. Plain data, used by the accepting
// thread only.
#pragma once

#include <cstdint>

namespace server {

inline constexpr std::uint32_t kFirstAcceptPauseMs = 20;
inline constexpr std::uint32_t kLongestAcceptPauseMs = 1000;

class AcceptBackoff {
 public:
  // One more failed accept: the pause before the next try, doubling from
  // kFirstAcceptPauseMs to at most kLongestAcceptPauseMs.
  std::uint32_t Failed();

  // True when the last Failed began a burst of failures (the one to log).
  bool BurstBegun() const { return failures_ == 1; }

  // An accept worked: the burst, if any, is over. Its count of failures, 0
  // when there was none.
  std::uint32_t Succeeded();

 private:
  std::uint32_t failures_ = 0;
  std::uint32_t pauseMs_ = 0;
};

}  // namespace server
