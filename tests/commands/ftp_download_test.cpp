// The update's download into its file: the bounds of the announced size, the
// file left empty when the download does not come whole, the credentials'
// escaping in the URL and the time limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/ftp_download.h"
#include "platform/files.h"
#include "platform/ftp.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedLog;
using testing_support::TestPc;

std::string Contents(const std::string& windowsPath) {
  std::ifstream in(platform::files::NativePath(windowsPath), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DownloadFileTest, HoldsExactlyTheAnnouncedSizeAndIsLeftEmptyOtherwise) {
  TestPc pc;
  struct Case {
    const char* what;
    std::uint64_t size;
    std::vector<std::size_t> chunks;
    bool whole;
  } cases[] = {
      {"exact", 10000, {4096, 4096, 1808}, true},
      {"empty file", 0, {}, true},
      {"short", 10000, {4096, 4096}, false},
      {"one byte too many", 10, {11}, false},
      {"more after the end", 8, {8, 1}, false},
  };
  const std::string bytes(4096, 'z');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = pc.Scratch() + "download.zip";
    commands::DownloadFile file(path);
    ASSERT_TRUE(file.Begin(c.size));
    bool stopped = false;
    std::size_t written = 0;
    for (std::size_t n : c.chunks) {
      ASSERT_FALSE(stopped) << "a chunk after the reading was ended";
      stopped = !file.Chunk(bytes.data(), n);
      if (!stopped) written += n;
    }
    EXPECT_EQ(file.Whole(), c.whole);
    EXPECT_FALSE(file.RefusalLogged());
    ASSERT_TRUE(file.Finish().ok());
    EXPECT_EQ(Contents(path), c.whole ? std::string(written, 'z') : std::string());
  }
  commands::DownloadFile none(pc.Scratch() + "never-begun.zip");
  EXPECT_FALSE(none.Whole());
  EXPECT_FALSE(none.Chunk("x", 1));
  ASSERT_TRUE(none.Finish().ok());
  EXPECT_TRUE(platform::files::Exists(pc.Scratch() + "never-begun.zip")) << "the update goes on with an empty file";
}

// A size is taken whole: one of 2^32 + 10 is not one of 10, and a size past
// the bound is refused before the file is made.
TEST(DownloadFileTest, RefusesASizeAboveTheBoundBeforeWritingAnything) {
  TestPc pc;
  CapturedLog log;
  struct Case {
    const char* what;
    std::uint64_t size;
    bool accepted;
  } cases[] = {
      {"at the bound", commands::kMaxUpdateSize, true},
      {"one byte above", commands::kMaxUpdateSize + 1, false},
      {"all 32 bits set", 4294967295ULL, false},
      {"2^32 + 10", (std::uint64_t{1} << 32) + 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = pc.Scratch() + "big.zip";
    platform::files::RemoveFile(path);
    const std::size_t before = log.Messages().size();
    commands::DownloadFile file(path);
    EXPECT_EQ(file.Begin(c.size), c.accepted);
    EXPECT_EQ(file.RefusalLogged(), !c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(file.Chunk("0123456789", 10));
      EXPECT_FALSE(file.Whole());
    } else {
      EXPECT_FALSE(platform::files::Exists(path)) << "made before the size was judged";
      EXPECT_FALSE(file.Chunk("0123456789", 10));
      ASSERT_EQ(log.Messages().size(), before + 1);
      EXPECT_EQ(log.Messages().back(), "FTP Download refused: the file's size " + std::to_string(c.size) +
                                        " is above the largest update package (1073741824)");
    }
    ASSERT_TRUE(file.Finish().ok());
    EXPECT_EQ(Contents(path), "");
  }
}

TEST(DownloadFileTest, RefusesASizeAboveTheFreeSpaceOfItsDrive) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the free space of a real drive cannot be set";
  TestPc pc;
  CapturedLog log;
  pc.SetSetting("drive.C", "fixed 107374182400 5000");
  const std::string path = "C:\\Users\\Admin\\AppData\\Local\\Temp\\big.zip";
  fs::create_directories(platform::files::NativePath("C:\\Users\\Admin\\AppData\\Local\\Temp"));
  commands::DownloadFile refused(path);
  EXPECT_FALSE(refused.Begin(5001));
  EXPECT_FALSE(platform::files::Exists(path));
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_EQ(log.Messages().back(), "FTP Download refused: the file's size 5001 is above the free space of the "
                                "temporary drive (5000)");
  commands::DownloadFile fits(path);
  EXPECT_TRUE(fits.Begin(5000));
}

TEST(UpdateUrlTest, CredentialsAreEscapedOnlyWhereTheUrlNeedsIt) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"s3cr3t-pw", "s3cr3t-pw"},
      {"Pa$$w0rd!_~.+=&,;'()*[]", "Pa$$w0rd!_~.+=&,;'()*[]"},
      {"a/b@c:d#e?f", "a%2Fb%40c%3Ad%23e%3Ff"},
      {"100%", "100%25"},
      {"%41", "%2541"},
      {"back\\slash and blank", "back%5Cslash%20and%20blank"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(commands::EscapeUrlCredential(c.text), c.escaped);
    EXPECT_EQ(commands::UnescapeUrlCredential(c.escaped), c.text);
  }
  // The escaped parts survive the URL's splitting, on both builds.
  const std::string url = "ftp://" + commands::EscapeUrlCredential("us@er:1") + ":" +
                          commands::EscapeUrlCredential("p/w@x:y#z?q") + "@10.0.0.2:2121/pub/abc";
  auto parts = platform::ftp::CrackUrl(url);
  ASSERT_TRUE(parts.ok()) << parts.error().Describe();
  EXPECT_EQ(parts.value().host, "10.0.0.2");
  EXPECT_EQ(parts.value().port, 2121);
  EXPECT_EQ(parts.value().path, "/pub/abc");
  EXPECT_EQ(commands::UnescapeUrlCredential(parts.value().userName), "us@er:1");
  EXPECT_EQ(commands::UnescapeUrlCredential(parts.value().password), "p/w@x:y#z?q");
}

TEST(UpdateTimeLimitsTest, TheTotalGrowsWithTheSize) {
  using std::chrono::milliseconds;
  const auto& limits = commands::kUpdateTimeLimits;
  EXPECT_EQ(limits.silence, milliseconds(30000));
  EXPECT_EQ(limits.TotalFor(0), milliseconds(60000));
  EXPECT_EQ(limits.TotalFor(99999), milliseconds(60000));
  EXPECT_EQ(limits.TotalFor(100000), milliseconds(61000));
  EXPECT_EQ(limits.TotalFor(50ULL * 1000 * 1000), milliseconds(560000));
  EXPECT_EQ(limits.TotalFor(commands::kMaxUpdateSize), milliseconds(60000 + 10737 * 1000));
}

}  // namespace
