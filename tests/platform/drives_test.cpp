// Logical drives through the seam: the simulated PC's drive folders and their
// settings on Linux, the real drives (under Wine) on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace drives = platform::drives;
using drives::DriveType;

TEST(DrivesTest, TheSystemDriveIsAFixedDriveWithSpace) {
  TestPc pc;
  auto roots = drives::LogicalDriveRoots();
  ASSERT_TRUE(roots.ok());
  ASSERT_FALSE(roots.value().empty());
  EXPECT_EQ("C:\\", roots.value()[0]);
  EXPECT_EQ(DriveType::Fixed, drives::DriveTypeOf("C:\\"));
  auto space = drives::FreeSpace("C:\\");
  ASSERT_TRUE(space.ok()) << space.error().Describe();
  EXPECT_GT(space.value().totalBytes, 0u);
  // The two free figures are each held against the total but not against each other, since a disk
  // quota can make the caller's share differ from the drive's.
  EXPECT_LE(space.value().freeBytesToCaller, space.value().totalBytes);
  EXPECT_LE(space.value().totalFreeBytes, space.value().totalBytes);
}

class SimulatedDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests of this fixture
    // need no check of their own.
    if (!TestPc::Simulated()) GTEST_SKIP() << "needs drives of its own";
  }
  // A host path in the simulated PC's drives folder.
  std::string Host(const std::string& name) { return std::string(std::getenv("VARNEL_PC_ROOT")) + "/drives/" + name; }
  // GoogleTest builds a new fixture for each test, so each gets its own TestPc, and it exists
  // before SetUp runs.
  TestPc pc;
};

TEST_F(SimulatedDrivesTest, DriveFoldersAreTheDrivesInLetterOrder) {
  // The folders are made out of letter order, so the sorted result cannot come from the order of
  // creation. C: is expected although the test does not make it.
  for (const char* name : {"E", "D", "Q"}) std::filesystem::create_directories(Host(name));
  std::ofstream(Host("F")) << "a file is no drive";
  for (const char* name : {"ZZ", "d2", "Z"}) std::filesystem::create_directories(Host(name));
  auto roots = drives::LogicalDriveRoots();
  ASSERT_TRUE(roots.ok());
  EXPECT_EQ((std::vector<std::string>{"C:\\", "D:\\", "E:\\", "Q:\\"}), roots.value());
}

TEST_F(SimulatedDrivesTest, TypesAndSizesComeFromTheSettings) {
  struct Case {
    const char* letter;
    const char* setting;  // nullptr: none
    DriveType type;
    bool measured;
    std::uint64_t total;
    std::uint64_t free;
  };
  const Case cases[] = {
      {"D", "fixed 107374182400 21474836480", DriveType::Fixed, true, 107374182400ull, 21474836480ull},
      {"E", "removable 8000000000 7999000000", DriveType::Removable, true, 8000000000ull, 7999000000ull},
      {"F", "cdrom none", DriveType::CdRom, false, 0, 0},
      {"G", "removable none", DriveType::Removable, false, 0, 0},
      {"H", "remote 1099511627776 0", DriveType::Remote, true, 1099511627776ull, 0},
      {"I", "ramdisk 1048576 1048576", DriveType::RamDisk, true, 1048576, 1048576},
      {"J", "floppy 1 1", DriveType::Unknown, true, 1, 1},
      {"K", "fixed 12x 3", DriveType::Fixed, false, 0, 0},  // a bad size is a drive that cannot be measured
      {"L", "fixed 100", DriveType::Fixed, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    std::filesystem::create_directories(Host(c.letter));
    pc.SetSetting(std::string("drive.") + c.letter, c.setting);
    const std::string root = std::string(c.letter) + ":\\";
    EXPECT_EQ(c.type, drives::DriveTypeOf(root));
    auto space = drives::FreeSpace(root);
    ASSERT_EQ(c.measured, space.ok());
    if (c.measured) {
      EXPECT_EQ(c.total, space.value().totalBytes);
      EXPECT_EQ(c.free, space.value().freeBytesToCaller);
      EXPECT_EQ(c.free, space.value().totalFreeBytes);
    } else {
      EXPECT_EQ(base::ErrorKind::OsError, space.error().kind);
    }
  }
}

TEST_F(SimulatedDrivesTest, WithoutASettingADriveIsFixedAndAsLargeAsTheHostFileSystem) {
  std::filesystem::create_directories(Host("D"));
  // The folder is an upper-case D and the root a lower-case d, so the lookup must ignore the case
  // of the letter.
  EXPECT_EQ(DriveType::Fixed, drives::DriveTypeOf("d:\\"));
  auto space = drives::FreeSpace("d:\\");
  ASSERT_TRUE(space.ok());
  const auto host = std::filesystem::space(Host("D"));
  // Only the capacity is compared with the host's, since its free space can change between the two
  // queries.
  EXPECT_EQ(host.capacity, space.value().totalBytes);
  EXPECT_GT(space.value().totalBytes, 0u);
}

TEST_F(SimulatedDrivesTest, AMissingDriveHasNoRoot) {
  pc.SetSetting("drive.M", "fixed 100 50");  // a setting alone makes no drive
  for (const char* root : {"M:\\", "Z:\\", "", "1:\\"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(DriveType::NoRootDir, drives::DriveTypeOf(root));
    auto space = drives::FreeSpace(root);
    ASSERT_FALSE(space.ok());
    // Each of these roots must give the same error code, whether or not a setting exists for its
    // letter.
    EXPECT_EQ(3, space.error().code);
  }
}

}  // namespace
