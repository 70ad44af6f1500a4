// Which collection serves which channel, the scheme by product id, and which
// unplugged interfaces are the mainboard's: pure functions over device lists.
#include <gtest/gtest.h>

#include "hid/device_selection.h"

namespace {

using platform::hid::DeviceInfo;
using hid::ChannelKind;

// Fills just the ids, the usage pair and the path, and leaves the rest of the entry at its
// defaults. The table test can use the default path, while the list tests pass distinct paths that
// show which entry was chosen.
DeviceInfo Collection(std::uint16_t vendor, std::uint16_t page, std::uint16_t usage, const char* path = "p",
                      std::uint16_t product = 0xB010) {
  DeviceInfo d;
  d.vendorId = vendor;
  d.productId = product;
  d.usagePage = page;
  d.usage = usage;
  d.path = path;
  return d;
}

// Every row is checked against both channels, because one collection can serve both, one or
// neither. For 28E1 either page FFF0 or usage F0 makes the TV channel, and usage F0 or A1 the
// touch channel. For 227D the page alone is not enough: usage F0 gives only TV and usage A1 only
// touch.
TEST(DeviceSelectionTest, SelectionTableByVendorUsagePageAndUsage) {
  struct Case {
    const char* what;
    std::uint16_t vendor, page, usage;
    bool tv, touch;
  };
  const Case cases[] = {
      {"28E1 page FFF0 alone makes the TV channel", 0x28E1, 0xFFF0, 0x0001, true, false},
      {"28E1 usage F0 serves both channels", 0x28E1, 0xFF00, 0x00F0, true, true},
      {"28E1 page FFF0 and usage F0", 0x28E1, 0xFFF0, 0x00F0, true, true},
      {"28E1 usage A1 is the touch frame", 0x28E1, 0xFF00, 0x00A1, false, true},
      {"28E1 page FFF0 usage A1", 0x28E1, 0xFFF0, 0x00A1, true, true},
      {"28E1 other collection", 0x28E1, 0x0001, 0x0006, false, false},
      {"227D needs usage F0 for the TV channel", 0x227D, 0xFFF0, 0x0001, false, false},
      {"227D usage F0", 0x227D, 0xFF00, 0x00F0, true, false},
      {"227D usage A1", 0x227D, 0xFF00, 0x00A1, false, true},
      {"other vendor with usage F0", 0x1234, 0xFFF0, 0x00F0, false, false},
      {"other vendor with usage A1", 0x28E2, 0xFF00, 0x00A1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceInfo d = Collection(c.vendor, c.page, c.usage);
    EXPECT_EQ(c.tv, hid::MatchesChannel(ChannelKind::Tv, d));
    EXPECT_EQ(c.touch, hid::MatchesChannel(ChannelKind::Touch, d));
  }
}

TEST(DeviceSelectionTest, FirstMatchingEntryOfTheListWins) {
  const std::vector<DeviceInfo> list = {
      Collection(0x046D, 0x0001, 0x0002, "mouse"),
      Collection(0x227D, 0xFF00, 0x00A1, "other-touch"),
      Collection(0x28E1, 0xFFF0, 0x0001, "first-tv"),
      Collection(0x28E1, 0xFF00, 0x00A1, "first-touch"),
      Collection(0x227D, 0xFF00, 0x00F0, "second-tv"),
  };
  // List order decides, not vendor: TV passes over indexes 0 and 1 and takes 2, while touch stops
  // at 1 although a 28E1 touch collection follows at 3.
  auto tv = hid::SelectDevice(ChannelKind::Tv, list);
  auto touch = hid::SelectDevice(ChannelKind::Touch, list);
  // Both results are dereferenced as list indexes below, so an empty one has to end the test here.
  ASSERT_TRUE(tv && touch);
  EXPECT_EQ("first-tv", list[*tv].path);
  EXPECT_EQ("other-touch", list[*touch].path);
  EXPECT_FALSE(hid::SelectDevice(ChannelKind::Tv, {}));
  // The same list without its two TV entries: having devices but no match gives an empty result,
  // just as an empty list does.
  EXPECT_FALSE(hid::SelectDevice(ChannelKind::Tv, {list[0], list[1], list[3]}));
}

TEST(DeviceSelectionTest, TheF0CollectionComingFirstIsTakenForBothChannels) {
  const std::vector<DeviceInfo> list = {
      Collection(0x28E1, 0xFF00, 0x00F0, "col-f0"),
      Collection(0x28E1, 0xFF00, 0x00A1, "col-a1"),
  };
  // Usage F0 on 28E1 matches both channels, so touch also stops at index 0 and never reaches the
  // A1 collection behind it.
  EXPECT_EQ(0u, hid::SelectDevice(ChannelKind::Tv, list).value());
  EXPECT_EQ(0u, hid::SelectDevice(ChannelKind::Touch, list).value());
  // On 227D the same order gives each channel its own collection.
  const std::vector<DeviceInfo> other = {
      Collection(0x227D, 0xFF00, 0x00F0, "col-f0"),
      Collection(0x227D, 0xFF00, 0x00A1, "col-a1"),
  };
  EXPECT_EQ(0u, hid::SelectDevice(ChannelKind::Tv, other).value());
  EXPECT_EQ(1u, hid::SelectDevice(ChannelKind::Touch, other).value());
}

TEST(DeviceSelectionTest, SchemeByProductId) {
  struct Case {
    std::uint16_t product;
    bool m;
  };
  // The rows pin a lower bound between B00F and B010, with everything tried from there up to FFFF
  // accepted. 1106 is a single exception below the bound, which is why its neighbours 1105 and
  // 1107 are listed as refused.
  const Case cases[] = {
      {0xB00F, false}, {0x1105, false}, {0x1107, false}, {0x0000, false}, {0x8000, false},
      {0xB010, true},  {0xB011, true},  {0xFFFF, true},  {0x1106, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(c.m, hid::IsMSchemeProduct(c.product));
  }
}

TEST(DeviceSelectionTest, UnpluggedInterfaceNamesOfTheMainboard) {
  struct Case {
    const char* name;
    bool mainboard;
  };
  // Either vendor id is enough, under the HID as well as the USB prefix, and the product id plays
  // no part in the accepted rows. An empty name is simply not the mainboard's.
  const Case cases[] = {
      {"\\\\?\\HID#VID_28E1&PID_B010&MI_00&Col01#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true},
      {"\\\\?\\USB#VID_227D&PID_0101#5&2c3d#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      {"\\\\?\\HID#vid_28e1&pid_b010#7&1a2b", false},  // the test is case-sensitive
      {"\\\\?\\HID#VID_28E2&PID_B010#7&1a2b", false},
      {"\\\\?\\USB#VID_046D&PID_C52B#6&3e4f", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mainboard, hid::NamesMainboard(c.name));
  }
}

}  // namespace
