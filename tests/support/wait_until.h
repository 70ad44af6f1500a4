// Waiting for a condition that another thread or process makes true: the
// condition is checked at once and then every pollMs until timeoutMs have
// passed. True as soon as it holds; false when the time ran out first.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Condition>
bool WaitUntil(Condition&& done, int timeoutMs = 5000, int pollMs = 5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (pollMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

}  // namespace testing_support
