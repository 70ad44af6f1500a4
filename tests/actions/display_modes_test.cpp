// The choice of display mode: which modes are tried, in which order, for
// each desktop size, and which text tells the outcome.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "actions/display_modes.h"

namespace {

using actions::kMode1080P;
using actions::kMode4K;
using actions::kMode720P;

TEST(DisplayModesTest, TheTableHoldsTheThreeModesAtTheirIndexes) {
  struct Case {
    std::int32_t index;
    bool exists;
    std::int32_t width, height, rate;
  };
  const Case cases[] = {
      {0, true, 3840, 2160, 30}, {1, true, 1920, 1080, 60}, {2, true, 1280, 720, 60},
      {3, false, 0, 0, 0},       {-1, false, 0, 0, 0},      {INT32_MIN, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    auto row = actions::DisplayModeAt(c.index);
    ASSERT_EQ(c.exists, row.has_value());
    if (!row) continue;
    EXPECT_EQ(c.index, row->index);
    EXPECT_EQ(c.width, row->width);
    EXPECT_EQ(c.height, row->height);
    EXPECT_EQ(c.rate, row->refreshRate);
  }
}

TEST(DisplayModesTest, EachSizeTriesItsModesInOrderAndNamesTheOutcome) {
  struct Case {
    std::int32_t width, height;
    std::set<std::int32_t> accepted;   // the indexes the display takes
    std::vector<std::int32_t> tried;   // in order
    std::string text;
  };
  const Case cases[] = {
      // 720P goes to 1080P, once.
      {1280, 720, {0, 1, 2}, {kMode1080P}, "720P尝试切换到1080P[优先]，成功"},
      {1280, 720, {0, 2}, {kMode1080P}, "720P尝试切换到1080P[优先]，【失败】"},
      // 1080P goes to 4K first, to 720P only when 4K is refused.
      {1920, 1080, {0, 1, 2}, {kMode4K}, "1080P尝试切换到4K[优先]，成功"},
      {1920, 1080, {1, 2}, {kMode4K, kMode720P}, "1080P尝试切换到720P[次优先]，成功"},
      {1920, 1080, {1}, {kMode4K, kMode720P}, "1080P尝试切换到720P或4K都【失败】"},
      {1920, 1080, {}, {kMode4K, kMode720P}, "1080P尝试切换到720P或4K都【失败】"},
      // 4K goes back to 720P, never to 1080P.
      {3840, 2160, {0, 1, 2}, {kMode720P}, "4K尝试切换到720P[优先]，成功"},
      {3840, 2160, {0, 1}, {kMode720P}, "4K尝试切换到720P[优先]，【失败】"},
      // Both numbers must match; every other size is treated as 720P.
      {1366, 768, {0, 1, 2}, {kMode1080P}, "720P尝试切换到1080P[优先]，成功"},
      {1920, 1200, {0, 1, 2}, {kMode1080P}, "720P尝试切换到1080P[优先]，成功"},
      {3840, 1600, {0, 1, 2}, {kMode1080P}, "720P尝试切换到1080P[优先]，成功"},
      {1080, 1920, {0, 1, 2}, {kMode1080P}, "720P尝试切换到1080P[优先]，成功"},
      {0, 0, {}, {kMode1080P}, "720P尝试切换到1080P[优先]，【失败】"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " accepting " +
                 ::testing::PrintToString(c.accepted));
    std::vector<std::int32_t> tried;
    const auto plan = actions::PlanResolutionSwitch(c.width, c.height);
    const std::string text = actions::RunResolutionPlan(plan, [&](std::int32_t index) {
      tried.push_back(index);
      return c.accepted.count(index) > 0;
    });
    EXPECT_EQ(c.tried, tried);
    EXPECT_EQ(c.text, text);
  }
}

TEST(DisplayModesTest, TheMonitorQueryFromWindows81On) {
  using platform::display::ScaleQuery;
  struct Case {
    int level;
    ScaleQuery query;
  };
  const Case cases[] = {{0, ScaleQuery::Device}, {1, ScaleQuery::Device}, {3, ScaleQuery::Device},
                        {4, ScaleQuery::Monitor}, {5, ScaleQuery::Monitor}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(c.query, actions::ScaleQueryFor(c.level));
  }
}

}  // namespace
