// The wall clock of the test process stepped while it runs, through
// libfaketime: its ctest entry preloads the library with its timestamp file
// named in VARNEL_FAKETIME_FILE and the monotonic clock left alone, as a
// real clock step leaves it. The step is an offset from the real time
// ("-1d", "+365d", "-0.9": seconds), read afresh at every clock call.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace testing_support {

class SteppedWallClock {
 public:
  SteppedWallClock() {
    const char* file = std::getenv("VARNEL_FAKETIME_FILE");
    if (file != nullptr) file_ = file;
    if (Available()) Step("+0");
  }
  ~SteppedWallClock() {
    if (Available()) Step("+0");
  }
  SteppedWallClock(const SteppedWallClock&) = delete;
  SteppedWallClock& operator=(const SteppedWallClock&) = delete;

  // False when the test runs without the preloaded library (the plain run
  // of the suite): then nothing can step the clock.
  bool Available() const { return !file_.empty(); }

  void Step(const std::string& offset) const { std::ofstream(file_, std::ios::trunc) << offset << "\n"; }

  // The wall clock's lead over the real one, in whole seconds, as the
  // process sees it now: proves that a step took effect.
  static long long WallMinusSteady() {
    using namespace std::chrono;
    return static_cast<long long>(std::time(nullptr)) -
           duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
  }

 private:
  std::string file_;
};

}  // namespace testing_support
