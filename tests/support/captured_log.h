// Captures the lines of the service's default log while the object lives,
// for tests that check what was logged. Lines may come from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/wait_until.h"

namespace testing_support {

class CapturedLog {
 public:
  CapturedLog() {
    core::DefaultLogger().SetSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(line);
    });
  }
  ~CapturedLog() { core::DefaultLogger().SetSink(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Each line's message, without the time stamp and the line end.
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.size() >= 23 ? l.substr(22, l.size() - 23) : l);
    return out;
  }

  int Count(const std::string& message) const {
    auto all = Messages();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
  }

  bool Contains(const std::string& message) const { return Count(message) > 0; }

  // Waits up to timeoutMs for the message to be logged.
  bool WaitFor(const std::string& message, int timeoutMs = 5000) const {
    return WaitUntil([&] { return Contains(message); }, timeoutMs);
  }

  // The messages so far, which are then forgotten.
  std::vector<std::string> Take() {
    auto out = Messages();
    Clear();
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
