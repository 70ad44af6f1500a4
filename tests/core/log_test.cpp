// The log: line formats, the date-named file, its fall-backs, its bounds,
// and writers on many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/registry.h"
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

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 300;

// Writes kLinesPerThread lines from each of kThreads threads started at once:
// "T<thread>-<index>-<filler>", lengths up to a few kilobytes, so that a torn
// write would show.
void WriteFromManyThreads(core::Logger& logger) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLinesPerThread; ++i) {
        logger.Write("T" + std::to_string(t) + "-" + std::to_string(i) + "-" +
                     std::string((i * 37) % 4000, static_cast<char>('a' + t)));
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
}

// Checks the lines WriteFromManyThreads wrote, as the text of the files in
// order: each whole, each thread's in order. `all`: none left out. Returns
// how many there were.
int CheckThreadLines(const std::string& text, bool all) {
  std::istringstream in(text);
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    // "[YYYY-MM-DD.hh:mm:ss] T<thread>-<index>-<filler>"
    EXPECT_GT(line.size(), 26u);
    if (line.size() <= 26u) return count;
    EXPECT_EQ('[', line[0]);
    EXPECT_EQ("] T", line.substr(20, 3)) << line.substr(0, 80);
    std::istringstream fields(line.substr(23));
    int t = -1;
    int i = -1;
    char dash1 = 0;
    char dash2 = 0;
    fields >> t >> dash1 >> i >> dash2;
    EXPECT_TRUE(t >= 0 && t < kThreads && dash1 == '-' && dash2 == '-') << line.substr(0, 80);
    if (t < 0 || t >= kThreads) return count;
    std::string filler;
    std::getline(fields, filler);
    if (all) {
      EXPECT_EQ(next[t], i) << "lines of one thread out of order, or one lost";
    } else {
      EXPECT_LE(next[t], i) << "lines of one thread out of order";
    }
    next[t] = i + 1;
    EXPECT_EQ(std::string((i * 37) % 4000, static_cast<char>('a' + t)), filler);
  }
  return count;
}

TEST(LogConcurrencyTest, LinesFromManyThreadsNeverInterleave) {
  TestPc pc;
  core::Logger logger;
  WriteFromManyThreads(logger);
  EXPECT_EQ(kThreads * kLinesPerThread, CheckThreadLines(ReadText(logger.FileName()), true));
}

// ---- The log's bounds

std::string LogName(const std::string& date, unsigned sequence) {
  return core::LogFileNameText(core::LogFileName{date, sequence});
}

// The log files of a folder (a Windows path ending in a backslash), by their
// name form, with their sizes on the disk.
std::map<std::string, std::uint64_t> LogFiles(const std::string& folder) {
  std::map<std::string, std::uint64_t> files;
  auto listing = platform::file_tree::List(folder.empty() ? "." : folder);
  if (!listing) return files;
  for (const auto& e : listing.value().entries) {
    if (e.directory || !core::ParseLogFileName(e.name)) continue;
    files[e.name] = platform::files::FileSize(folder + e.name).value_or(0);
  }
  return files;
}

std::uint64_t Total(const std::map<std::string, std::uint64_t>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.second;
  return total;
}

// The log folder without the files other tests of this program left there
// (on Windows it is the machine's own).
void ClearLogFolder() {
  ASSERT_TRUE(core::CreateDirectoryPath(LogFolder()));
  for (const auto& f : LogFiles(LogFolder())) ASSERT_TRUE(platform::files::RemoveFile(LogFolder() + f.first).ok());
}

void PutFile(const std::string& windowsPath, std::size_t size) {
  std::ofstream(platform::files::NativePath(windowsPath), std::ios::binary) << std::string(size, 'x');
}

// The first line of a text with its line feed.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

core::Logger::LimitsSource Limits(std::uint64_t file, std::uint64_t folder) {
  return [=] { return core::LogLimits{file, folder}; };
}

TEST(LogBoundTest, FileNamesOfTheLog) {
  struct Case {
    const char* name;
    bool ours;
    const char* date;
    unsigned sequence;
  };
  const Case cases[] = {
      {"2027-01-02.txt", true, "2027-01-02", 0},
      {"2027-01-02.1.txt", true, "2027-01-02", 1},
      {"2027-01-02.12.txt", true, "2027-01-02", 12},
      {"1999-12-31.999999999.txt", true, "1999-12-31", 999999999},
      {"2027-01-02.0.txt", false, "", 0},   // the first file has no number
      {"2027-01-02.01.txt", false, "", 0},  // nor a number two names
      {"2027-01-02.1234567890.txt", false, "", 0},
      {"2027-01-02..txt", false, "", 0},
      {"2027-01-02.x.txt", false, "", 0},
      {"2027-01-02-1.txt", false, "", 0},
      {"2027-1-02.txt", false, "", 0},
      {"2027-01-02.txt.bak", false, "", 0},
      {"2027-01-02.txt.1", false, "", 0},
      {"notes.txt", false, "", 0},
      {"x2027-01-02.txt", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = core::ParseLogFileName(c.name);
    ASSERT_EQ(c.ours, parsed.has_value());
    if (!parsed) continue;
    EXPECT_EQ(c.date, parsed->date);
    EXPECT_EQ(c.sequence, parsed->sequence);
    EXPECT_EQ(c.name, core::LogFileNameText(*parsed));
  }
  const std::vector<core::LogFileEntry> files = {
      {"2027-01-02.txt", 1}, {"2027-01-02.10.txt", 1}, {"2027-01-02.9.txt", 1}, {"2027-01-03.40.txt", 1},
      {"2027-01-02.11.log", 1}};
  EXPECT_EQ(10u, core::LastSequence(files, "2027-01-02"));
  EXPECT_EQ(0u, core::LastSequence(files, "2027-01-04"));
}

TEST(LogBoundTest, TheOldestFilesGoFirstAndNeverTheCurrentOne) {
  using Files = std::vector<core::LogFileEntry>;
  struct Case {
    const char* what;
    Files files;
    std::string current;
    core::LogLimits limits;
    std::vector<std::string> removed;
  };
  const Files day = {{"2027-01-03.txt", 100}, {"2027-01-02.2.txt", 100}, {"2027-01-02.txt", 100},
                     {"2027-01-02.10.txt", 100}, {"2026-12-31.txt", 100}, {"notes.txt", 5000}};
  const Case cases[] = {
      {"room for the current file to fill", day, "2027-01-03.txt", {100, 500}, {}},
      {"oldest by date, then by number (not by text)", day, "2027-01-03.txt", {100, 300},
       {"2026-12-31.txt", "2027-01-02.txt"}},
      {"the room kept is the whole file bound", day, "2027-01-03.1.txt", {200, 600}, {"2026-12-31.txt"}},
      {"the current file stays, oldest as it may be", day, "2026-12-31.txt", {100, 300},
       {"2027-01-02.txt", "2027-01-02.2.txt"}},
      {"a file bound above the folder's leaves no other file", day, "2027-01-04.txt", {1000, 150},
       {"2026-12-31.txt", "2027-01-02.txt", "2027-01-02.2.txt", "2027-01-02.10.txt", "2027-01-03.txt"}},
      {"other names are not counted", {{"notes.txt", 900}, {"2027-01-02.txt", 10}}, "2027-01-02.1.txt",
       {100, 200}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.removed, core::LogFilesToRemove(c.files, c.current, c.limits));
  }
}

TEST(LogBoundTest, AFullFileGoesOnInTheNextNumberedFile) {
  TestPc pc;
  ClearLogFolder();
  FakeClock clock;
  clock.now = LocalTime{2027, 1, 2, 9, 30, 0, 6};
  constexpr std::uint64_t kFileBound = 300;
  core::Logger logger(clock.Source(), Limits(kFileBound, 1 << 20));
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string message = "line " + std::to_string(i) + std::string(i % 7 * 5, '.');
    ASSERT_EQ(1, logger.Write(message));
    expected += "[2027-01-02.09:30:00] " + message + "\n";
  }
  auto files = LogFiles(LogFolder());
  std::vector<std::string> order;
  for (unsigned k = 0; files.count(LogName("2027-01-02", k)) != 0; ++k) order.push_back(LogName("2027-01-02", k));
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(files.size(), order.size()) << "numbered from 1 on, without gaps";
  EXPECT_EQ(LogFolder() + order.back(), logger.FileName());
  std::string all;
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    const std::string text = ReadText(LogFolder() + order[k]);
    all += text;
    EXPECT_LE(files[order[k]], kFileBound);
    if (k + 1 < order.size()) {
      // Full: the next file's first line, with a line end of two bytes, did not fit.
      EXPECT_GT(files[order[k]] + FirstLine(ReadText(LogFolder() + order[k + 1])).size() + 1, kFileBound);
    }
  }
  EXPECT_EQ(expected, all) << "every line once, in order";

  // A line longer than the bound has a file to itself.
  const std::string longLine(400, 'L');
  logger.Write(longLine);
  const std::string longFile = LogFolder() + LogName("2027-01-02", static_cast<unsigned>(order.size()));
  EXPECT_EQ(longFile, logger.FileName());
  logger.Write("after");
  EXPECT_EQ("[2027-01-02.09:30:00] " + longLine + "\n", ReadText(longFile));
  EXPECT_EQ("[2027-01-02.09:30:00] after\n",
            ReadText(LogFolder() + LogName("2027-01-02", static_cast<unsigned>(order.size()) + 1)));
}

TEST(LogBoundTest, ARunGoesOnInTheLastFileOfItsDate) {
  TestPc pc;
  ClearLogFolder();
  PutFile(LogFolder() + "2027-01-02.txt", 100);
  PutFile(LogFolder() + "2027-01-02.3.txt", 10);
  FakeClock clock;
  clock.now = LocalTime{2027, 1, 2, 9, 30, 0, 6};
  core::Logger logger(clock.Source(), Limits(300, 1 << 20));
  EXPECT_EQ(1, logger.Write("a"));
  EXPECT_EQ(LogFolder() + "2027-01-02.3.txt", logger.FileName());
  EXPECT_EQ(std::string(10, 'x') + "[2027-01-02.09:30:00] a\n", ReadText(LogFolder() + "2027-01-02.3.txt"));
  EXPECT_EQ(100u, LogFiles(LogFolder())["2027-01-02.txt"]) << "an earlier file is not written again";
}

TEST(LogBoundTest, TheFolderKeepsWithinItsBoundByRemovingTheOldestLogFiles) {
  TestPc pc;
  ClearLogFolder();
  const std::string folder = LogFolder();
  PutFile(folder + "2020-01-01.txt", 300);
  PutFile(folder + "2020-01-02.txt", 300);
  PutFile(folder + "2020-01-02.1.txt", 300);
  PutFile(folder + "notes.txt", 5000);
  std::filesystem::create_directories(platform::files::NativePath(folder + "2019-12-31.txt"));
  constexpr std::uint64_t kFileBound = 200;
  constexpr std::uint64_t kFolderBound = 1000;
  FakeClock clock;
  clock.now = LocalTime{2027, 1, 2, 9, 30, 0, 6};
  core::Logger logger(clock.Source(), Limits(kFileBound, kFolderBound));

  // At the start: 900 bytes of old files and room for a whole file is more
  // than the bound, so the oldest goes.
  ASSERT_EQ(1, logger.Write("start"));
  auto files = LogFiles(folder);
  EXPECT_EQ(0u, files.count("2020-01-01.txt"));
  EXPECT_EQ(1u, files.count("2020-01-02.txt"));
  EXPECT_EQ(1u, files.count("2020-01-02.1.txt"));

  bool runFileRemoved = false;
  for (int i = 0; i < 200; ++i) {
    const std::string message = "line " + std::to_string(i);
    ASSERT_EQ(1, logger.Write(message));
    files = LogFiles(folder);
    ASSERT_LE(Total(files), kFolderBound) << "after line " << i;
    const std::string current = logger.FileName().substr(folder.size());
    ASSERT_EQ(1u, files.count(current));
    ASSERT_NE(std::string::npos, ReadText(folder + current).find("] " + message + "\n"));
    if (files.count("2020-01-02.1.txt") == 0) {
      ASSERT_EQ(0u, files.count("2020-01-02.txt")) << "the older file of the day went first";
    }
    if (files.count("2027-01-02.txt") == 0) runFileRemoved = true;
    if (runFileRemoved) {
      ASSERT_EQ(0u, files.count("2020-01-02.1.txt")) << "older days' files went before the run's own";
    }
  }
  EXPECT_TRUE(runFileRemoved);
  // Only as much is removed as the bound needs: more than the bound less two files stays.
  EXPECT_GT(Total(files), kFolderBound - 2 * kFileBound);
  EXPECT_TRUE(platform::files::Exists(folder + "notes.txt"));
  EXPECT_TRUE(platform::files::Exists(folder + "2019-12-31.txt"));
}

TEST(LogBoundTest, TheBoundsAreReadFromTheServicesRegistryKey) {
  TestPc pc;
  using platform::registry::Hive;
  const char* kKey = "SOFTWARE\\VarnelService";
  const core::LogLimits defaults;
  EXPECT_EQ(std::uint64_t{64} << 20, defaults.fileBytes);
  EXPECT_EQ(std::uint64_t{1} << 30, defaults.folderBytes);
  struct Case {
    std::uint32_t file;  // 0: the value says "default"
    std::uint32_t folder;
    core::LogLimits expected;
  };
  const Case cases[] = {
      {0, 0, defaults},
      {4096, 0, {4096, defaults.folderBytes}},
      {0, 65536, {defaults.fileBytes, 65536}},
      {100, 4000000000u, {100, 4000000000u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file) + " " + std::to_string(c.folder));
    ASSERT_TRUE(platform::registry::WriteDword(Hive::LocalMachine, kKey, "LogFileLimit", c.file).ok());
    ASSERT_TRUE(platform::registry::WriteDword(Hive::LocalMachine, kKey, "LogFolderLimit", c.folder).ok());
    const core::LogLimits read = core::ReadLogLimits();
    EXPECT_EQ(c.expected.fileBytes, read.fileBytes);
    EXPECT_EQ(c.expected.folderBytes, read.folderBytes);
  }
  // The logger asks for them itself: two lines of 40 bytes do not share a
  // file of 50.
  ClearLogFolder();
  ASSERT_TRUE(platform::registry::WriteDword(Hive::LocalMachine, kKey, "LogFileLimit", 50).ok());
  FakeClock clock;
  clock.now = LocalTime{2027, 1, 2, 9, 30, 0, 6};
  {
    core::Logger logger(clock.Source());
    logger.Write("first line, 40 bytes  ");
    logger.Write("second line, 40 bytes ");
  }
  platform::registry::WriteDword(Hive::LocalMachine, kKey, "LogFileLimit", 0);
  platform::registry::WriteDword(Hive::LocalMachine, kKey, "LogFolderLimit", 0);
  EXPECT_EQ("[2027-01-02.09:30:00] first line, 40 bytes  \n", ReadText(LogFolder() + "2027-01-02.txt"));
  EXPECT_EQ("[2027-01-02.09:30:00] second line, 40 bytes \n", ReadText(LogFolder() + "2027-01-02.1.txt"));
}

TEST(LogBoundTest, WithoutTheRoamingFolderTheBoundsHoldInTheCurrentDirectory) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the roaming folder cannot be taken away on Windows";
  TestPc pc;
  pc.SetSetting("roaming_appdata", "none");
  CurrentDirectory cwd(platform::files::NativePath(pc.Scratch()));
  PutFile(pc.Scratch() + "2027-01-01.txt", 200);
  PutFile(pc.Scratch() + "cleanGarbage.bat", 500);
  FakeClock clock;
  clock.now = LocalTime{2027, 1, 2, 9, 30, 0, 6};
  core::Logger logger(clock.Source(), Limits(100, 250));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(1, logger.Write("line " + std::to_string(i)));
  auto files = LogFiles(pc.Scratch());
  EXPECT_LE(Total(files), 250u);
  EXPECT_EQ(0u, files.count("2027-01-01.txt"));
  EXPECT_EQ(LogName("2027-01-02", 3), logger.FileName()) << "3 lines of 30 bytes a file";
  EXPECT_EQ("[2027-01-02.09:30:00] line 9\n", ReadText(pc.Scratch() + logger.FileName()));
  EXPECT_TRUE(platform::files::Exists(pc.Scratch() + "cleanGarbage.bat"));
}

TEST(LogConcurrencyTest, LinesFromManyThreadsFillNumberedFilesWithoutLoss) {
  TestPc pc;
  ClearLogFolder();
  constexpr std::uint64_t kFileBound = 64 * 1024;
  core::Logger logger(platform::clock::Now, Limits(kFileBound, std::uint64_t{1} << 30));
  WriteFromManyThreads(logger);
  const auto date = core::ParseLogFileName(logger.FileName().substr(LogFolder().size()));
  ASSERT_TRUE(date.has_value());
  auto files = LogFiles(LogFolder());
  std::string all;
  unsigned count = 0;
  for (unsigned k = 0; files.count(LogName(date->date, k)) != 0; ++k, ++count) {
    EXPECT_LE(files[LogName(date->date, k)], kFileBound);
    all += ReadText(LogFolder() + LogName(date->date, k));
  }
  EXPECT_GT(count, 10u);
  EXPECT_EQ(kThreads * kLinesPerThread, CheckThreadLines(all, true));
}

TEST(LogConcurrencyTest, ManyThreadsWithinTheFolderBound) {
  TestPc pc;
  ClearLogFolder();
  constexpr std::uint64_t kFileBound = 16 * 1024;
  constexpr std::uint64_t kFolderBound = 64 * 1024;
  core::Logger logger(platform::clock::Now, Limits(kFileBound, kFolderBound));
  WriteFromManyThreads(logger);
  const auto current = core::ParseLogFileName(logger.FileName().substr(LogFolder().size()));
  ASSERT_TRUE(current.has_value());
  auto files = LogFiles(LogFolder());
  EXPECT_LE(Total(files), kFolderBound);
  std::vector<core::LogFileName> kept;
  for (const auto& f : files) {
    EXPECT_LE(f.second, kFileBound);
    kept.push_back(*core::ParseLogFileName(f.first));
  }
  std::sort(kept.begin(), kept.end(), [](const core::LogFileName& a, const core::LogFileName& b) {
    return a.date != b.date ? a.date < b.date : a.sequence < b.sequence;
  });
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(current->sequence, kept.back().sequence) << "the current file is the newest, and stays";
  std::string all;
  for (const auto& k : kept) all += ReadText(LogFolder() + core::LogFileNameText(k));
  EXPECT_GT(CheckThreadLines(all, false), 0);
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
