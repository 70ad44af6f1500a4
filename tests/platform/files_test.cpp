// Files and folders through the seam: the same expectations on both builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/log.h"
#include "platform/files.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace files = platform::files;

TEST(FilesTest, DirectoryLifecycleAndAttributes) {
  TestPc pc;
  std::string dir = pc.Scratch() + "Level";
  EXPECT_FALSE(files::Exists(dir));
  EXPECT_FALSE(files::GetAttributes(dir).ok());
  ASSERT_TRUE(files::MakeDirectory(dir).ok());
  EXPECT_TRUE(files::Exists(dir));
  // A second creation fails, as CreateDirectoryA does for an existing folder.
  EXPECT_FALSE(files::MakeDirectory(dir).ok());
  auto attrs = files::GetAttributes(dir);
  ASSERT_TRUE(attrs.ok());
  EXPECT_TRUE(attrs.value().directory);
  EXPECT_FALSE(attrs.value().hidden);

  ASSERT_TRUE(files::SetHidden(dir, true).ok());
  EXPECT_TRUE(files::GetAttributes(dir).value().hidden);
  ASSERT_TRUE(files::SetHidden(dir, false).ok());
  EXPECT_FALSE(files::GetAttributes(dir).value().hidden);
  EXPECT_FALSE(files::SetHidden(pc.Scratch() + "missing", true).ok());

  // A missing parent is not created by a single-level creation.
  EXPECT_FALSE(files::MakeDirectory(pc.Scratch() + "a\\b").ok());
}

TEST(FilesTest, ReplacingAHiddenFileIsRefusedButAppendingWorks) {
  TestPc pc;
  std::string file = pc.Scratch() + "data.xml";
  {
    auto f = files::Open(file, "w");
    ASSERT_TRUE(f.ok()) << f.error().Describe();
    std::fputs("one", f.value().get());
  }
  ASSERT_TRUE(files::SetHidden(file, true).ok());
  EXPECT_FALSE(files::Open(file, "w").ok());
  {
    auto f = files::Open(file, "a+");
    ASSERT_TRUE(f.ok());
    std::fputs("two", f.value().get());
  }
  {
    auto r = files::Open(file, "r");
    ASSERT_TRUE(r.ok());
    char buf[16] = {};
    std::fread(buf, 1, sizeof buf - 1, r.value().get());
    EXPECT_STREQ("onetwo", buf);
  }  // closed before the delete: Windows refuses to delete an open file
  ASSERT_TRUE(files::RemoveFile(file).ok());
  EXPECT_FALSE(files::Exists(file));
  // Once the file is gone, a new one of that name is neither hidden nor refused.
  EXPECT_TRUE(files::Open(file, "w").ok());
}

TEST(FilesTest, WindowsPathsRoundTripThroughTheHost) {
  TestPc pc;
  ASSERT_TRUE(files::MakeDirectory(pc.Scratch() + "Round Trip").ok());
  std::string p = pc.Scratch() + "Round Trip";
  EXPECT_EQ(p, files::WindowsPath(files::NativePath(p)));
  std::ofstream(files::NativePath(p + "\\f.txt")) << "x";
  EXPECT_TRUE(files::Exists(p + "\\f.txt"));
}

TEST(FilesTest, TheCurrentDirectoryIsGivenAsAWindowsPath) {
  TestPc pc;
  const std::string folder = pc.Scratch() + "Working Folder";
  ASSERT_TRUE(files::MakeDirectory(folder).ok());
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(files::NativePath(folder));
  auto current = files::CurrentDirectory();
  std::filesystem::current_path(saved);
  ASSERT_TRUE(current.ok()) << current.error().Describe();
  EXPECT_EQ(folder, current.value());
}

TEST(FilesTest, NamesAreCaseInsensitiveAsOnWindows) {
  TestPc pc;
  ASSERT_TRUE(files::MakeDirectory(pc.Scratch() + "MixedCase").ok());
  EXPECT_TRUE(files::Exists(pc.Scratch() + "mixedcase"));
  EXPECT_TRUE(files::Exists(pc.Scratch() + "MIXEDCASE\\"));
  // A file under it, named in other cases at both levels, is the same file.
  {
    auto out = files::Open(pc.Scratch() + "MixedCase\\Inner.txt", "w");
    ASSERT_TRUE(out.ok());
    std::fputs("inner", out.value().get());
  }
  auto in = files::Open(pc.Scratch() + "MIXEDCASE\\inner.TXT", "r");
  ASSERT_TRUE(in.ok());
  char text[16] = {};
  EXPECT_EQ(5u, std::fread(text, 1, sizeof text - 1, in.value().get()));
  EXPECT_STREQ("inner", text);
}

TEST(FilesTest, KnownFoldersExist) {
  TestPc pc;
  for (auto which : {files::KnownFolder::RoamingAppData, files::KnownFolder::Temp}) {
    auto folder = files::KnownFolderPath(which);
    ASSERT_TRUE(folder.ok()) << folder.error().Describe();
    std::string narrow = core::WideToAnsi(folder.value().c_str());
    ASSERT_GT(narrow.size(), 3u);
    EXPECT_EQ(':', narrow[1]);
    auto attrs = files::GetAttributes(narrow);
    ASSERT_TRUE(attrs.ok()) << narrow;
    EXPECT_TRUE(attrs.value().directory);
  }
}

TEST(FilesTest, SimulatedDrivesMapOntoTheRoot) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "drive mapping belongs to the simulated PC";
  TestPc pc;
  std::string host = files::NativePath("C:\\ProgramData\\hardware\\TVBasicInfo.xml");
  EXPECT_NE(std::string::npos, host.find("/drives/C/ProgramData/hardware/TVBasicInfo.xml")) << host;
  EXPECT_EQ("/usr/bin", files::NativePath("Z:\\usr\\bin"));
  EXPECT_EQ("Z:\\usr\\bin", files::WindowsPath("/usr/bin"));
  EXPECT_EQ("sub/cleanGarbage.bat", files::NativePath("sub\\cleanGarbage.bat"));
  EXPECT_EQ("C:\\", files::WindowsPath(files::NativePath("C:\\")));
}

TEST(FilesTest, RoamingFolderCanBeMadeUnavailable) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "Windows always has the roaming folder";
  TestPc pc;
  pc.SetSetting("roaming_appdata", "none");
  EXPECT_FALSE(files::KnownFolderPath(files::KnownFolder::RoamingAppData).ok());
}

}  // namespace
