// Ending a link while one of its readers is confirming its port: the
// destructor must wait for the confirmation, not deadlock against it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"
#include "serial/serial_link.h"
#include "support/serial_frame.h"
#include "support/serial_peer.h"
#include "support/test_pc.h"

namespace {

using testing_support::SerialPeer;

TEST(SerialLinkShutdownConcurrencyTest, DestroyingTheLinkDuringAConfirmationReturns) {
  if (!SerialPeer::Available()) GTEST_SKIP() << "no pseudo-terminals on this system";
  testing_support::TestPc pc;
  std::mutex m;
  std::condition_variable cv;
  bool confirming = false;
  // The confirmation's log line is held up, so the destructor comes while
  // the reader is between deciding to confirm and closing the other port.
  core::DefaultLogger().SetSink([&](const std::string& line) {
    if (line.find("有效串口为") == std::string::npos) return;
    {
      std::lock_guard<std::mutex> g(m);
      confirming = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  SerialPeer first;
  SerialPeer second;
  auto link = std::make_unique<serial::SerialLink>([](const char*, std::int32_t) { return true; });
  ASSERT_EQ(2, link->OpenPorts({first.DevicePath(), second.DevicePath()}));
  ASSERT_TRUE(second.Write(testing_support::Frame(R"({"commandType":"AppReply"})")));
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return confirming; }));
  }

  std::mutex doneLock;
  std::condition_variable doneCv;
  bool destroyed = false;
  std::thread ender([&] {
    link.reset();
    std::lock_guard<std::mutex> g(doneLock);
    destroyed = true;
    doneCv.notify_all();
  });
  std::unique_lock<std::mutex> g(doneLock);
  if (!doneCv.wait_for(g, std::chrono::seconds(10), [&] { return destroyed; })) {
    // The ending thread is stuck for good: report and leave, or the run hangs.
    std::fprintf(stderr, "the link's destructor did not return within 10 s\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  g.unlock();
  ender.join();
  core::DefaultLogger().SetSink(nullptr);
  EXPECT_TRUE(second.WaitHangUp(1000));
  EXPECT_TRUE(first.WaitHangUp(1000));
}

}  // namespace
