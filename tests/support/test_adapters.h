// Network adapters made for one test and gone with it: on Linux settings of
// the simulated PC, under Wine devices of the network class registered with
// the device installer (a real Windows machine gets none).
#pragma once

#include <memory>
#include <string>

#include "support/test_pc.h"

namespace testing_support {

class TestAdapters {
 public:
  explicit TestAdapters(TestPc& pc);
  ~TestAdapters();  // removes the devices it registered
  TestAdapters(const TestAdapters&) = delete;
  TestAdapters& operator=(const TestAdapters&) = delete;

  // Adds a present, enabled adapter with that device description; false when
  // none can be made on this machine.
  bool Add(const std::string& description);

 private:
  struct State;
  TestPc& pc_;
  std::unique_ptr<State> state_;
};

}  // namespace testing_support
