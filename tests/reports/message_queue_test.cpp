// The report thread's message queue: posting order, timers that fire, repeat,
// are replaced and capped, and a tick count that wraps. Time is passed in, so
// nothing here waits for a period.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "reports/message_queue.h"

namespace {

using reports::MessageQueue;
using reports::ThreadMessage;

// "p<id>" for a posted message, "t<id>" for a timer, "-" for nothing.
std::string Take(MessageQueue& q, std::uint32_t now) {
  auto m = q.TryGet(now);
  if (!m) return "-";
  return (m->kind == ThreadMessage::Kind::Posted ? "p" : "t") + std::to_string(m->id);
}

// Everything the queue yields at `now`, in order.
std::vector<std::string> Drain(MessageQueue& q, std::uint32_t now) {
  std::vector<std::string> out;
  for (std::string s = Take(q, now); s != "-"; s = Take(q, now)) out.push_back(s);
  return out;
}

using Seq = std::vector<std::string>;

TEST(MessageQueueTest, PostedMessagesComeInPostingOrderAndBeforeDueTimers) {
  MessageQueue q;
  q.SetTimer(201, 1000, 0);
  q.Post(1226);
  q.Post(1225);
  q.Post(1226);
  EXPECT_EQ((Seq{"p1226", "p1225", "p1226", "t201"}), Drain(q, 5000));
  EXPECT_EQ("-", Take(q, 5000));
}

TEST(MessageQueueTest, TimerFiresEachPeriodFromItsArming) {
  MessageQueue q;
  q.SetTimer(204, 30000, 1000);
  struct Step {
    std::uint32_t now;
    Seq expected;
  };
  const Step steps[] = {
      {1000, {}},          {30999, {}},       {31000, {"t204"}}, {31000, {}},
      {60999, {}},         {61000, {"t204"}}, {91000, {"t204"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(s.expected, Drain(q, s.now));
  }
}

TEST(MessageQueueTest, MissedFiringsAreNotMadeUpAndTheRhythmIsKept) {
  MessageQueue q;
  q.SetTimer(201, 6000, 0);
  // The owner was busy for three and a half periods: one firing is pending.
  EXPECT_EQ(Seq{"t201"}, Drain(q, 21000));
  // The next one comes a whole period after it was taken, not in a burst.
  EXPECT_EQ(Seq{}, Drain(q, 26999));
  EXPECT_EQ(Seq{"t201"}, Drain(q, 27000));
  // Taken a little late: the next one is still on the period grid.
  EXPECT_EQ(Seq{"t201"}, Drain(q, 33500));
  EXPECT_EQ(Seq{}, Drain(q, 38999));
  EXPECT_EQ(Seq{"t201"}, Drain(q, 39000));
}

TEST(MessageQueueTest, ArmingReplacesOnlyThatTimer) {
  MessageQueue q;
  q.SetTimer(201, 300000, 0);
  q.SetTimer(202, 300000, 0);
  q.SetTimer(201, 6000, 100000);  // an interval change at 100 s
  struct Step {
    std::uint32_t now;
    Seq expected;
  };
  const Step steps[] = {
      {105999, {}}, {106000, {"t201"}}, {112000, {"t201"}},
      // 202 keeps its own rhythm; 201 is not due at the old 300 s.
      {299999, {"t201"}}, {300000, {"t202"}}, {300001, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(s.expected, Drain(q, s.now));
  }
}

TEST(MessageQueueTest, TimersDueTogetherComeInDueOrder) {
  MessageQueue q;
  q.SetTimer(204, 30000, 0);   // due at 30 s
  q.SetTimer(203, 20000, 5000);  // due at 25 s
  q.SetTimer(201, 25000, 5000);  // due at 30 s, like 204: the lower id first
  EXPECT_EQ((Seq{"t203", "t201", "t204"}), Drain(q, 40000));
}

TEST(MessageQueueTest, TheTickCountMayWrap) {
  MessageQueue q;
  const std::uint32_t start = 0xFFFFFFFFu - 999;  // one second before the wrap
  q.SetTimer(203, 4000, start);
  EXPECT_EQ(Seq{}, Drain(q, 0xFFFFFFFFu));
  EXPECT_EQ(Seq{}, Drain(q, 2999));
  EXPECT_EQ(Seq{"t203"}, Drain(q, 3000));
  EXPECT_EQ(Seq{"t203"}, Drain(q, 7000));
}

TEST(MessageQueueTest, PeriodsAreCappedAtTheLongestTimer) {
  MessageQueue q;
  q.SetTimer(201, 0xFFFFFFFFu, 0);
  EXPECT_EQ(MessageQueue::kMaxPeriodMs, q.MsUntilNextTimer(0).value());
  EXPECT_EQ(Seq{}, Drain(q, MessageQueue::kMaxPeriodMs - 1));
  EXPECT_EQ(Seq{"t201"}, Drain(q, MessageQueue::kMaxPeriodMs));
  // A period of 0 would fire without end; it counts as 1 ms.
  MessageQueue shortest;
  shortest.SetTimer(202, 0, 500);
  EXPECT_EQ(Seq{}, Drain(shortest, 500));
  EXPECT_EQ(Seq{"t202"}, Drain(shortest, 501));
  EXPECT_EQ(Seq{"t202"}, Drain(shortest, 502));
}

TEST(MessageQueueTest, TimeUntilTheNextTimer) {
  MessageQueue q;
  EXPECT_FALSE(q.MsUntilNextTimer(0).has_value());
  q.SetTimer(201, 6000, 1000);
  q.SetTimer(204, 30000, 0);
  EXPECT_EQ(6000u, q.MsUntilNextTimer(1000).value());
  EXPECT_EQ(1u, q.MsUntilNextTimer(6999).value());
  EXPECT_EQ(0u, q.MsUntilNextTimer(9000).value()) << "overdue";
  q.SetTimer(201, 50000, 9000);  // arming again replaces the earlier due time
  EXPECT_EQ(21000u, q.MsUntilNextTimer(9000).value());
  EXPECT_EQ(Seq{}, Drain(q, 29999));
}

TEST(MessageQueueTest, QuitDropsEverythingAndLaterPosts) {
  MessageQueue q;
  q.Post(1225);
  q.SetTimer(201, 10, 0);
  q.Quit();
  q.Post(1226);
  EXPECT_EQ(Seq{}, Drain(q, 1000));
  EXPECT_FALSE(q.Wait(platform::clock::TickCount).has_value());
}

TEST(MessageQueueTest, WaitReturnsATimerOnceItIsDue) {
  MessageQueue q;
  const std::uint32_t armed = platform::clock::TickCount();
  q.SetTimer(202, 30, armed);
  auto m = q.Wait(platform::clock::TickCount);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(ThreadMessage::Kind::Timer, m->kind);
  EXPECT_EQ(202u, m->id);
  EXPECT_GE(static_cast<std::uint32_t>(platform::clock::TickCount() - armed), 30u);
}

TEST(MessageQueueConcurrencyTest, WaitWakesForPostsFromOtherThreadsAndForQuit) {
  MessageQueue q;
  constexpr int kPosters = 4;
  constexpr unsigned kEach = 500;
  std::vector<std::vector<unsigned>> seen(kPosters);
  std::thread owner([&] {
    while (auto m = q.Wait(platform::clock::TickCount)) {
      ASSERT_EQ(ThreadMessage::Kind::Posted, m->kind);
      seen[m->id / 10000].push_back(m->id % 10000);
      if (seen[0].size() + seen[1].size() + seen[2].size() + seen[3].size() == kPosters * kEach) break;
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&q, p] {
      for (unsigned i = 0; i < kEach; ++i) q.Post(static_cast<unsigned>(p) * 10000 + i);
    });
  }
  for (auto& t : posters) t.join();
  owner.join();
  for (int p = 0; p < kPosters; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(kEach, seen[p].size());
    for (unsigned i = 0; i < kEach; ++i) ASSERT_EQ(i, seen[p][i]) << "one poster's messages stay in order";
  }

  std::thread waiter([&q] { EXPECT_FALSE(q.Wait(platform::clock::TickCount).has_value()); });
  q.Quit();
  waiter.join();
}

}  // namespace
