// varnel_test_sleeper: a stand-in for outside programs in tests. Sleeps for
// the number of seconds given as its first argument (default 60); with
// "busy" first, keeps one processor busy for the seconds that follow.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "busy") == 0) {
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 60);
    volatile unsigned long spin = 0;
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 100000; ++i) spin = spin + 1;
    }
    return 0;
  }
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::this_thread::sleep_for(std::chrono::seconds(seconds > 0 ? seconds : 60));
  return 0;
}
