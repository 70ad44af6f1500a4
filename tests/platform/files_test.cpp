// Files and folders through the seam: the same expectations on both builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "platform/files.h"
#include "support/disk_sync.h"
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

// A folder is not a file: opening one fails in every mode, on Linux as on
// Windows, rather than giving a stream that has no length.
TEST(FilesTest, OpeningAFolderFails) {
  TestPc pc;
  const std::string dir = pc.Scratch() + "folder.xml";
  ASSERT_TRUE(files::MakeDirectory(dir).ok());
  for (const char* mode : {"r", "rb", "r+", "rb+", "a", "a+", "w", "wb"}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(files::Open(dir, mode).ok());
    auto attrs = files::GetAttributes(dir);
    ASSERT_TRUE(attrs.ok());
    EXPECT_TRUE(attrs.value().directory);
  }
}

// What a stream holds is on the disk once FlushToDisk succeeds: another
// reader sees every byte while the stream is still open.
TEST(FilesTest, FlushToDiskWritesTheBufferedBytes) {
  TestPc pc;
  const std::string file = pc.Scratch() + "flushed.xml";
  auto out = files::Open(file, "wb");
  ASSERT_TRUE(out.ok());
  const std::string text(10000, 'x');
  ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), out.value().get()));
  testing_support::TakeDiskSyncs();
  ASSERT_TRUE(files::FlushToDisk(out.value().get()).ok());
  std::ifstream in(files::NativePath(file), std::ios::binary);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, seen);
  if (testing_support::DiskSyncsObserved()) {
    const auto syncs = testing_support::TakeDiskSyncs();
    ASSERT_EQ(1u, syncs.size());
    EXPECT_EQ(std::filesystem::canonical(files::NativePath(file)).string(), syncs[0].hostPath);
    EXPECT_EQ(10000, syncs[0].size);
  }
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
