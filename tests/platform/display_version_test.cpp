// The display and the Windows version numbers through the seam: the simulated
// PC's settings, and what Wine (Windows 10 prefix, null display driver) reports.
#include <gtest/gtest.h>

#include <thread>

#include "platform/display.h"
#include "platform/net_adapters.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace display = platform::display;
namespace sysinfo = platform::sysinfo;

// The simulated case is ruled out first, so the registry is consulted only on the Windows build.
// There, the Wine key tells Wine from a real machine.
bool UnderWine() {
  return !TestPc::Simulated() &&
         platform::registry::KeyExists(platform::registry::Hive::LocalMachine, "Software\\Wine");
}

// The rows run in order on one simulated PC, and each starts from the desktop the row before it
// left. Moving or removing a row can therefore change the size that later rows should expect.
TEST(DisplaySeamTest, SimulatedModesAcceptedAndRefused) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the simulated PC's display";
  TestPc pc;
  pc.SetSetting("display.modes", "1280x720@60 3840x2160@30");
  struct Case {
    display::Mode mode;
    std::int32_t result;
    std::int32_t width, height;  // the desktop after it
  };
  // A mode must match in width, height, refresh rate and colour depth. 1920x1080 is not in the
  // setting, 3840x2160 is listed at 30 Hz but not at 60, and at 30 Hz it is still refused with 16
  // bits per pixel. The three refusals leave 1280x720 in place, and the last row moves to
  // 3840x2160.
  const Case cases[] = {
      {{1280, 720, 60, 32}, display::kChangeSuccessful, 1280, 720},
      {{1920, 1080, 60, 32}, display::kChangeBadMode, 1280, 720},
      {{3840, 2160, 60, 32}, display::kChangeBadMode, 1280, 720},
      {{3840, 2160, 30, 16}, display::kChangeBadMode, 1280, 720},
      {{3840, 2160, 30, 32}, display::kChangeSuccessful, 3840, 2160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode.width) + "x" + std::to_string(c.mode.height) + "@" +
                 std::to_string(c.mode.refreshRate) + " " + std::to_string(c.mode.bitsPerPixel) + " bpp");
    EXPECT_EQ(c.result, display::ChangeMode(c.mode, false));
    // The roll-back is expected to succeed after a refused change too. After an accepted one the
    // simulated desktop keeps the new size: the first row still reads 1280x720 here, whereas the
    // Wine test below sees its desktop return to the earlier size.
    EXPECT_EQ(display::kChangeSuccessful, display::RestoreRegistryMode());
    EXPECT_EQ(c.width, display::DesktopSize().width);
    EXPECT_EQ(c.height, display::DesktopSize().height);
  }
}

TEST(DisplaySeamTest, SimulatedScaleFactors) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the simulated PC's display";
  TestPc pc;
  // With no scale setting the simulated monitor reads 100.
  EXPECT_EQ(100, display::ReadScaleFactor(display::ScaleQuery::Monitor));
  pc.SetSetting("display.scale", "125");
  EXPECT_EQ(125, display::ReadScaleFactor(display::ScaleQuery::Monitor));
  EXPECT_EQ(125, display::ReadScaleFactor(display::ScaleQuery::Device)) << "the device's follows the monitor's";
  // A device setting of its own ends the following: the device now reads 150 while the monitor's
  // setting is still 125.
  pc.SetSetting("display.device_scale", "150");
  EXPECT_EQ(150, display::ReadScaleFactor(display::ScaleQuery::Device));
  // Both settings are still present, so the empty results show that the missing library takes
  // precedence over them.
  pc.SetSetting("display.shcore", "absent");
  EXPECT_FALSE(display::ReadScaleFactor(display::ScaleQuery::Monitor).has_value());
  EXPECT_FALSE(display::ReadScaleFactor(display::ScaleQuery::Device).has_value());
}

// Wine's null driver: one 1024 x 768 desktop and the small standard modes.
TEST(DisplaySeamTest, WineRefusesTheLargeModesAndRollsBackToTheStoredOne) {
  if (!UnderWine()) GTEST_SKIP() << "changes the display of a real Windows machine";
  EXPECT_EQ(1024, display::DesktopSize().width);
  EXPECT_EQ(768, display::DesktopSize().height);
  EXPECT_EQ(display::kChangeBadMode, display::ChangeMode({1920, 1080, 60, 32}, false));
  EXPECT_EQ(display::kChangeBadMode, display::ChangeMode({3840, 2160, 30, 32}, false));
  // A mode it offers is applied, and the roll-back returns to the stored mode.
  ASSERT_EQ(display::kChangeSuccessful, display::ChangeMode({800, 600, 60, 32}, false));
  // This size differs from the starting 1024x768, so the roll-back below has something visible to
  // undo.
  EXPECT_EQ(800, display::DesktopSize().width);
  EXPECT_EQ(display::kChangeSuccessful, display::RestoreRegistryMode());
  EXPECT_EQ(1024, display::DesktopSize().width);
  EXPECT_EQ(768, display::DesktopSize().height);
  EXPECT_EQ(100, display::ReadScaleFactor(display::ScaleQuery::Monitor));
  EXPECT_EQ(100, display::ReadScaleFactor(display::ScaleQuery::Device));
}

TEST(VersionSeamTest, SimulatedVersions) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the simulated PC's version";
  {
    // This PC lives in a block of its own, so the defaults are read from one without settings and
    // it is gone before the next one is made.
    TestPc pc;
    const auto kernel = sysinfo::KernelVersionNumbers();
    EXPECT_EQ(10u, kernel.major);
    EXPECT_EQ(0u, kernel.minor);
    EXPECT_EQ(19045u, kernel.build);
    const auto ex = sysinfo::ReadVersionEx();
    ASSERT_TRUE(ex.has_value());
    EXPECT_EQ(sysinfo::kPlatformWin32Nt, ex->platformId);
    EXPECT_EQ(sysinfo::kProductWorkstation, ex->productType);
    EXPECT_FALSE(sysinfo::IsServerR2());
  }
  TestPc pc;
  // The text is split at its dots into major 4, minor 90 and build 3000, as checked below.
  pc.SetSetting("windows.version", "4.90.3000");
  pc.SetSetting("windows.platform", "9x");
  pc.SetSetting("windows.product_type", "domain_controller");
  pc.SetSetting("windows.server_r2", "yes");
  const auto ex = sysinfo::ReadVersionEx();
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(4u, ex->major);
  EXPECT_EQ(90u, ex->minor);
  EXPECT_EQ(3000u, ex->build);
  EXPECT_EQ(sysinfo::kPlatformWin32Windows, ex->platformId);
  EXPECT_EQ(sysinfo::kProductDomainController, ex->productType);
  EXPECT_TRUE(sysinfo::IsServerR2());
  // The version settings above still stand, so the empty result comes from the failing query
  // alone.
  pc.SetSetting("windows.version_query", "fails");
  EXPECT_FALSE(sysinfo::ReadVersionEx().has_value());
}

// Wine set to Windows 10: the kernel's numbers say so, while the version
// query of a program without the Windows 10 manifest entry says 6.2.
TEST(VersionSeamTest, WineReportsWindows10ByTheKernelsNumbers) {
  if (!UnderWine()) GTEST_SKIP() << "the numbers Wine's Windows 10 prefix reports";
  const auto kernel = sysinfo::KernelVersionNumbers();
  EXPECT_EQ(10u, kernel.major);
  EXPECT_EQ(0u, kernel.minor);
  // The kernel's raw build number can carry flags in its top four bits. A raw value of 0xF00047BA,
  // for example, has to come back as 0x47BA, which is 18362.
  EXPECT_EQ(18362u, kernel.build) << "without the flag nibble";
  const auto ex = sysinfo::ReadVersionEx();
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(6u, ex->major);
  EXPECT_EQ(2u, ex->minor);
  EXPECT_EQ(sysinfo::kPlatformWin32Nt, ex->platformId);
  EXPECT_EQ(sysinfo::kProductWorkstation, ex->productType);
  EXPECT_FALSE(sysinfo::IsServerR2());
  EXPECT_EQ(sysinfo::kArchX64, sysinfo::SystemArchitecture());
}

// The display is changed on the main thread while an order switches an
// adapter on a serial reader thread; on the simulated PC both rewrite
// pc.conf, and neither may lose what the other wrote.
TEST(SimulatedPcConcurrencyTest, DisplayAndAdapterChangesDoNotUndoEachOther) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the simulated PC's settings file";
  TestPc pc;
  pc.SetSetting("display.modes", "1280x720@60 1920x1080@60");
  pc.SetSetting("adapter.0", "Intel(R) Wireless-AC 9560 160MHz");
  namespace net = platform::net_adapters;
  constexpr int kRounds = 60;
  // Each counter is written by one thread only and read after both joins, so neither needs to be
  // atomic.
  int displayLost = 0;
  int adapterLost = 0;
  std::thread displayThread([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The width alternates between 1280 and 1920, so each round after the first asks for a
      // change. If the adapter thread wrote back an older copy of the file, the read below would
      // find the previous width.
      const std::int32_t width = i % 2 == 0 ? 1280 : 1920;
      display::ChangeMode({width, width == 1280 ? 720 : 1080, 60, 32}, false);
      // The result of ChangeMode is not looked at: a refused change leaves the other width in
      // place and is counted here as well.
      if (display::DesktopSize().width != width) ++displayLost;
    }
  });
  std::thread adapterThread([&] {
    for (int i = 0; i < kRounds; ++i) {
      const bool disable = i % 2 == 0;
      // The set is opened anew in each round, and the steps depend on their order: select the
      // adapter, set the wanted change, then carry it out. The || chain stops at the first
      // failure, so value() is not called on a failed open.
      auto set = net::DeviceSet::OpenPresent(net::kNetClassGuid);
      if (!set || !set.value().Select(0) ||
          !set.value().SetPropertyChange(disable ? net::StateChange::Disable : net::StateChange::Enable) ||
          !set.value().CallPropertyChange()) {
        ++adapterLost;
        continue;
      }
      auto status = set.value().Status();
      // Problem 22 must be present after a disable and absent after an enable. In round 0 a status
      // without it counts as lost, and in round 1 a status that still has it does.
      if (!status || ((status.value().problem == 22) != disable)) ++adapterLost;
    }
  });
  // Both threads capture local variables by reference, so they must be joined before the counts
  // are read and before the test returns.
  displayThread.join();
  adapterThread.join();
  EXPECT_EQ(0, displayLost);
  EXPECT_EQ(0, adapterLost);
}

}  // namespace
