// varnel_test_sleeper: a stand-in for outside programs in tests. Sleeps for
// the number of seconds given as its first argument (default 60).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 60));
  return 0;
}
