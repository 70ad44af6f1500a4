// The pause after failed accepts: doubling from 20 ms to 1 s, one burst begun
// per run of failures, its count given back when an accept works again.
#include "server/accept_backoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(AcceptBackoffTest, PausesDoubleUpToOneSecondAndABurstIsCountedOnce) {
  server::AcceptBackoff backoff;
  EXPECT_EQ(0u, backoff.Succeeded()) << "no burst yet";
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    std::vector<std::uint32_t> pauses;
    std::vector<bool> begun;
    for (int i = 0; i < 9; ++i) {
      pauses.push_back(backoff.Failed());
      begun.push_back(backoff.BurstBegun());
    }
    EXPECT_EQ((std::vector<std::uint32_t>{20, 40, 80, 160, 320, 640, 1000, 1000, 1000}), pauses);
    EXPECT_EQ((std::vector<bool>{true, false, false, false, false, false, false, false, false}), begun);
    EXPECT_EQ(9u, backoff.Succeeded());
    EXPECT_EQ(0u, backoff.Succeeded()) << "the burst is over";
  }
}

}  // namespace
