// Test adapters of the simulated PC: "adapter.<n>" settings.
#include "support/test_adapters.h"

namespace testing_support {

struct TestAdapters::State {
  int count = 0;
};

TestAdapters::TestAdapters(TestPc& pc) : pc_(pc), state_(std::make_unique<State>()) {}

// The simulated PC goes with its TestPc.
TestAdapters::~TestAdapters() = default;

bool TestAdapters::Add(const std::string& description) {
  pc_.SetSetting("adapter." + std::to_string(state_->count++), description);
  return true;
}

}  // namespace testing_support
