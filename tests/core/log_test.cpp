// The log: line formats, the date-named file, its fall-backs, and writers on
// many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using platform::clock::LocalTime;
using testing_support::CapturedLog;
using testing_support::TestPc;

// Writes log lines and compares the resulting text with the expected one, time stamp included. The
// format tests go through the global functions and catch the lines in a sink, while the file tests
// mostly build their own core::Logger on a clock set by hand and read the file back. TestPc comes
// first in the tests that log, so that its folders are in place before the logger looks for them.
// A line is a time stamp of 22 characters, the message and a line feed.
std::string ReadText(const std::string& windowsPath) {
  std::ifstream in(platform::files::NativePath(windowsPath));  // text mode: CR LF reads as LF
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Ends with a backslash, so a file name can follow directly. It takes the roaming folder as
// present and does not suit tests that take it away.
std::string LogFolder() {
  auto roaming = platform::files::KnownFolderPath(platform::files::KnownFolder::RoamingAppData);
  return core::WideToAnsi(roaming.value().c_str()) + "\\Morva\\VarnelService\\Log\\";
}

// A clock that a test sets by hand.
struct FakeClock {
  LocalTime now{2024, 3, 7, 14, 5, 9, 4};
  core::Logger::TimeSource Source() {
    // The function reads this object at each call, so a change to "now" shows in the next line.
    // The clock has to outlive the logger, which is why tests declare it first.
    return [this] { return now; };
  }
};

TEST(LogFormatTest, TaggedAndHexTexts) {
  TestPc pc;
  const unsigned char bytes0[] = {0x05, 0xAB};
  const unsigned char bytes1[] = {0xF1, 0x55, 0x00};
  // More bytes than the 499 that are shown, to reach the cut.
  std::vector<unsigned char> many(600, 0x7E);
  struct Case {
    const void* data;
    // Zero or a negative count gives no digits, but the line is still written and the call returns
    // 1.
    int count;
    std::string expected;
  };
  const Case cases[] = {
      {bytes0, 2, "05ab"},
      {bytes1, 3, "f15500"},
      {"2", 2, "3200"},  // a one-character text with its terminating zero
      {"0", 2, "3000"},
      {bytes1, 0, ""},
      {bytes1, -4, ""},
      {many.data(), 600, ""},  // expected text built below: 499 bytes shown
  };
  for (const auto& c : cases) {
    // New for each row, so that exactly one message is expected below.
    CapturedLog log;
    EXPECT_EQ(1, core::WriteHexLog("tag", c.data, c.count));
    std::string expected = c.expected;
    if (c.count == 600) {
      expected.clear();
      // Two lower-case digits for each byte, so 998 digits in all.
      for (int i = 0; i < 499; ++i) expected += "7e";
    }
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("[tag]: " + expected, log.Messages()[0]) << c.count;
  }
}

TEST(LogFormatTest, MessagesPassedAsDataAreWrittenUnchanged) {
  TestPc pc;
  CapturedLog log;
  // The percent signs arrive through "%s" and must not be read as a format a second time.
  core::WriteLog("%s", "100% done %d %s %n");
  core::WriteTaggedLog("varnel向Android发送消息", "MORVASOFT_RUN(hid_write返回值为64)");
  core::WriteTaggedLog("t", std::string(3000, 'x').c_str());
  core::WriteLog("Current VarnelService version is : %s", "");
  // A text that looks like a format is data too, not read as one.
  core::WriteTaggedLog("t", "%d %% done");
  auto m = log.Messages();
  ASSERT_EQ(5u, m.size());
  EXPECT_EQ("100% done %d %s %n", m[0]);
  EXPECT_EQ("[varnel向Android发送消息]: MORVASOFT_RUN(hid_write返回值为64)", m[1]);
  // One byte of the buffer goes to the terminating zero. "[t]: " takes 5 of the 1499 characters,
  // which leaves 1494 of the 3000 "x".
  EXPECT_EQ(1499u, m[2].size());  // the 1,500-byte tagged buffer, cut
  EXPECT_EQ("Current VarnelService version is : ", m[3]);
  EXPECT_EQ("[t]: %d %% done", m[4]);
}

// A message is a C string: it ends at its first zero byte, whether it was
// formatted in the short buffer or needed the long one.
TEST(LogFormatTest, AMessageEndsAtItsFirstZeroByte) {
  TestPc pc;
  const std::string longHead(600, 'a');
  struct Case {
    const char* what;
    std::string format;  // one %c, given 0
    std::string expected;
  };
  const Case cases[] = {
      {"the touch frame's version answer without a letter", "触摸框查询返回 :%c\n", "触摸框查询返回 :"},
      {"short, zero first", "%c tail", ""},
      {"long, zero after 600 bytes", longHead + "%c" + std::string(600, 'b'), longHead},
      {"long, zero early", "ab%c" + std::string(1000, 'c'), "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    // Set directly on the default logger, because this test needs the raw line with its time stamp
    // and line end.
    core::DefaultLogger().SetSink([&](const std::string& l) { lines.push_back(l); });
    core::WriteLog(c.format.c_str(), 0);
    // Removed before the checks: the sink refers to the local "lines", and a failed ASSERT would
    // otherwise leave it set after that is gone.
    core::DefaultLogger().SetSink(nullptr);
    ASSERT_EQ(1u, lines.size());
    // Keeps substr(22) in range; 22 is the length of the time stamp with its brackets and blank.
    ASSERT_GT(lines[0].size(), 22u);
    // In the first row the format's own line feed comes after the zero and is lost, so the one
    // expected here is added by the logger.
    EXPECT_EQ(c.expected + "\n", lines[0].substr(22)) << "the line: time stamp, the message up to its zero, line end";
  }
}

TEST(LogFileTest, FirstLineCreatesTheFolderAndTheDateNamedFile) {
  TestPc pc;
  FakeClock clock;
  core::Logger logger(clock.Source());
  // 1 means the line was written.
  EXPECT_EQ(1, logger.Write("========= VarnelService Start ========="));
  EXPECT_EQ(LogFolder() + "2024-03-07.txt", logger.FileName());
  EXPECT_EQ("[2024-03-07.14:05:09] ========= VarnelService Start =========\n", ReadText(logger.FileName()));
  // A message with its own line breaks keeps one time stamp, at its start.
  clock.now.second = 10;
  EXPECT_EQ(1, logger.Write("a\nb"));
  EXPECT_EQ("[2024-03-07.14:05:09] ========= VarnelService Start =========\n[2024-03-07.14:05:10] a\nb\n",
            ReadText(logger.FileName()));
}

// The file name is fixed with the first line, and later lines change only their time stamp. The
// leap day makes the step cross a month as well.
TEST(LogFileTest, RunPassingMidnightKeepsItsFile) {
  TestPc pc;
  FakeClock clock;
  clock.now = LocalTime{2024, 2, 29, 23, 59, 59, 4};
  core::Logger logger(clock.Source());
  logger.Write("before");
  clock.now = LocalTime{2024, 3, 1, 0, 0, 1, 5};
  logger.Write("after");
  EXPECT_EQ(LogFolder() + "2024-02-29.txt", logger.FileName());
  EXPECT_EQ("[2024-02-29.23:59:59] before\n[2024-03-01.00:00:01] after\n", ReadText(logger.FileName()));
  EXPECT_FALSE(platform::files::Exists(LogFolder() + "2024-03-01.txt"));
}

// The logger cannot count on the file it wrote before: each line has to find or create it.
TEST(LogFileTest, DeletedFileIsCreatedAgainByTheNextLine) {
  TestPc pc;
  FakeClock clock;
  core::Logger logger(clock.Source());
  logger.Write("one");
  ASSERT_TRUE(platform::files::RemoveFile(logger.FileName()).ok());
  EXPECT_EQ(1, logger.Write("two"));
  EXPECT_EQ("[2024-03-07.14:05:09] two\n", ReadText(logger.FileName()));
}

TEST(LogFileTest, OverlongMessageIsCutToTheLineBuffer) {
  TestPc pc;
  FakeClock clock;
  core::Logger logger(clock.Source());
  std::vector<std::string> lines;
  logger.SetSink([&](const std::string& l) { lines.push_back(l); });
  logger.Write(std::string(70000, 'm'));
  ASSERT_EQ(1u, lines.size());
  // 22 characters of time stamp, 65511 of the message and the line feed, which survives the cut.
  EXPECT_EQ(65534u, lines[0].size());
  EXPECT_EQ("[2024-03-07.14:05:09] mmm", lines[0].substr(0, 25));
  EXPECT_EQ('\n', lines[0].back());
}

// The current directory belongs to the whole process, so it is put back by the destructor, even
// when an ASSERT leaves the test early.
class CurrentDirectory {
 public:
  // Takes a host path, not a Windows one. The old directory is saved before the change is made.
  explicit CurrentDirectory(const std::string& hostDir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(hostDir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(LogFileTest, WithoutTheRoamingFolderLinesGoToTheCurrentDirectory) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the roaming folder cannot be taken away on Windows";
  TestPc pc;
  pc.SetSetting("roaming_appdata", "none");
  // Declared after pc and so undone before it: the process leaves the scratch folder before pc is
  // destroyed.
  CurrentDirectory cwd(platform::files::NativePath(pc.Scratch()));
  FakeClock clock;
  clock.now = LocalTime{2024, 3, 7, 23, 59, 59, 4};
  core::Logger logger(clock.Source());
  EXPECT_EQ(1, logger.Write("late"));
  // The name has no folder, so it is resolved against the current directory.
  EXPECT_EQ("2024-03-07.txt", logger.FileName());
  // The date is taken afresh at every line while the folder is unresolved.
  clock.now = LocalTime{2024, 3, 8, 0, 0, 0, 5};
  EXPECT_EQ(1, logger.Write("early"));
  // Unlike a run with its folder found, this one moves to a new file at midnight.
  EXPECT_EQ("2024-03-08.txt", logger.FileName());
  EXPECT_EQ("[2024-03-07.23:59:59] late\n", ReadText(pc.Scratch() + "2024-03-07.txt"));
  EXPECT_EQ("[2024-03-08.00:00:00] early\n", ReadText(pc.Scratch() + "2024-03-08.txt"));
}

TEST(LogFileTest, FolderThatCannotBeCreatedTurnsTheLogOff) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "needs a roaming folder of the test's choosing";
  TestPc pc;
  pc.SetSetting("roaming_appdata", "C:\\Users\\Blocked\\AppData\\Roaming");
  std::filesystem::create_directories(platform::files::NativePath("C:\\Users\\Blocked\\AppData\\Roaming"));
  // A file where the folder "Morva" should go.
  std::ofstream(platform::files::NativePath("C:\\Users\\Blocked\\AppData\\Roaming\\Morva")) << "x";
  FakeClock clock;
  core::Logger logger(clock.Source());
  // 0 means the line was not written.
  EXPECT_EQ(0, logger.Write("lost"));
  std::filesystem::remove(platform::files::NativePath("C:\\Users\\Blocked\\AppData\\Roaming\\Morva"));
  // The obstacle is gone, yet the logger does not try again: the first failure holds for its
  // lifetime, and the check below shows that no folder was made.
  EXPECT_EQ(0, logger.Write("lost too"));
  EXPECT_FALSE(platform::files::Exists("C:\\Users\\Blocked\\AppData\\Roaming\\Morva"));
}

TEST(LogConcurrencyTest, LinesFromManyThreadsNeverInterleave) {
  TestPc pc;
  core::Logger logger;
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // Holds the threads back until all are started, so that their writes really overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // "t" is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        // Lengths up to a few kilobytes, so that a torn write would show.
        logger.Write("T" + std::to_string(t) + "-" + std::to_string(i) + "-" + std::string((i * 37) % 4000, static_cast<char>('a' + t)));
      }
    });
  }
  go = true;
  // All writers have to be done before the file is read.
  for (auto& th : threads) th.join();
  std::istringstream in(ReadText(logger.FileName()));
  // The next index expected from each thread. Lines of different threads may come in any order,
  // those of one thread may not.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    // "[YYYY-MM-DD.hh:mm:ss] T<thread>-<index>-<filler>"
    ASSERT_GT(line.size(), 26u);
    ASSERT_EQ('[', line[0]);
    // The stamp's closing bracket is at position 20 and the "T" at 22, so the fields start at 23.
    ASSERT_EQ("] T", line.substr(20, 3)) << line.substr(0, 80);
    std::istringstream fields(line.substr(23));
    int t = -1;
    int i = -1;
    char dash1 = 0;
    char dash2 = 0;
    fields >> t >> dash1 >> i >> dash2;
    // Has to stop the test on failure, since "t" is used as an index below.
    ASSERT_TRUE(t >= 0 && t < kThreads && dash1 == '-' && dash2 == '-') << line.substr(0, 80);
    std::string filler;
    std::getline(fields, filler);
    EXPECT_EQ(next[t], i) << "lines of one thread out of order";
    next[t] = i + 1;
    // Rebuilt from the two numbers: index 100 has 3700 letters, index 110 has 4070 % 4000 = 70. A
    // letter from another thread or a wrong length fails.
    EXPECT_EQ(std::string((i * 37) % 4000, static_cast<char>('a' + t)), filler);
  }
  // 8 threads with 300 lines make 2400, so no line may be lost or split.
  EXPECT_EQ(kThreads * kLines, count);
}

TEST(CreateDirectoryPathTest, CreatesEveryMissingLevel) {
  TestPc pc;
  struct Case {
    std::string path;
    std::string deepest;
  };
  // The order matters: the third row finds "a\b" already made by the first.
  const Case cases[] = {
      {pc.Scratch() + "a\\b\\c", pc.Scratch() + "a\\b\\c"},        // the last level without a backslash
      {pc.Scratch() + "d\\e\\", pc.Scratch() + "d\\e"},            // and with one
      {pc.Scratch() + "a\\b\\f", pc.Scratch() + "a\\b\\f"},        // partly existing
      {pc.Scratch(), pc.Scratch()},                                // all existing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(core::CreateDirectoryPath(c.path));
    auto attrs = platform::files::GetAttributes(c.deepest);
    ASSERT_TRUE(attrs.ok());
    EXPECT_TRUE(attrs.value().directory);
  }
  // A file in the middle of the path cannot become a folder, so the call has to return false.
  std::ofstream(platform::files::NativePath(pc.Scratch() + "file")) << "x";
  EXPECT_FALSE(core::CreateDirectoryPath(pc.Scratch() + "file\\sub\\"));
}

TEST(WideToAnsiTest, ConvertsToTheNarrowEncoding) {
  // The input is UTF-16, hence the u literals.
  EXPECT_EQ("C:\\Users\\Admin\\AppData\\Roaming", core::WideToAnsi(u"C:\\Users\\Admin\\AppData\\Roaming"));
  EXPECT_EQ("钉钉", core::WideToAnsi(u"钉钉"));
  // A null pointer is allowed and gives an empty text.
  EXPECT_EQ("", core::WideToAnsi(nullptr));
}

}  // namespace
