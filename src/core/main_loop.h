// The main loop: runs on the main thread for the life of the process, one
// pass every 10 ms. The HID link's work is done inside its passes.
#pragma once

namespace core {

class MainLoop {
 public:
  // starterInstalled: the start-up check of the whiteboard suite's Starter.exe.
  explicit MainLoop(bool starterInstalled) : starterInstalled_(starterInstalled) {}

  // One pass of the loop, without its pause.
  void RunPass();

  // Passes with a 10 ms pause each; never returns.
  [[noreturn]] void Run();

  bool starterInstalled() const { return starterInstalled_; }

 private:
  bool starterInstalled_;
};

}  // namespace core
