// Meeting applications: finding the executable from the registry value of
// each row, the CHECK_MEETING_APP answer, and starting through the shell.
// The registry places are written out here, not taken from the table, so that
// a wrong key, value name or root in the table shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/meeting_apps.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace reg = platform::registry;
using reg::Hive;
using Seq = std::vector<std::string>;

using testing_support::CapturedLog;

enum class Kind { Folder, FullPath, Uninstaller };

// The pointers are borrowed, not owned. An empty second means that the row has one key only; value
// is the name of the registry value, not its content.
struct Row {
  const char* key;
  const char* exe;
  Hive hive;
  const char* first;
  const char* second;
  const char* value;
  Kind kind;
};

const char* const kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Uninstall(const char* name) { return std::string(kUninstall) + name; }
std::string Uninstall32(const char* name) { return std::string(kUninstall32) + name; }

// These strings are named constants because kRows keeps their c_str() pointers: a temporary would
// be gone after the initializer. Globals of one source file are built in order, so they must stand
// above kRows.
const std::string kDingFirst = Uninstall("钉钉");
const std::string kDingSecond = Uninstall32("钉钉");
const std::string kXyFirst = Uninstall32("{5061F5F1-DA85-40AD-9983-14FFB640B098}_is1");
const std::string kXySecond = Uninstall("{5061F5F1-DA85-40AD-9983-14FFB640B098}_is1");
const std::string kWeLink = Uninstall("WeLink");
const std::string kZhumu = Uninstall("zhumuClient");
const std::string kSmartFirst = Uninstall32("SmartRooms");
const std::string kSmartSecond = Uninstall("SmartRooms");
const std::string kWeMeetFirst = Uninstall32("WeMeet");
const std::string kWeMeetSecond = Uninstall("WeMeet");

// A row's position is the index given to ResolveMeetingAppPath, so the order has to match the
// table under test. The last row repeats the key of row 0: it is the meeting client that stands in
// when the rooms application is absent.
const Row kRows[9] = {
    {"TENCENT_ROOMS", "TencentMeetingRooms.exe", Hive::LocalMachine, "SOFTWARE\\Tencent\\TencentMeetingRooms",
     "SOFTWARE\\WOW6432Node\\Tencent\\TencentMeetingRooms", "InstallRootDir", Kind::Folder},
    {"DING_TALK", "DingtalkLauncher.exe", Hive::LocalMachine, kDingFirst.c_str(), kDingSecond.c_str(),
     "UninstallString", Kind::Uninstaller},
    {"FEISHU", "Feishu.exe", Hive::CurrentUser, "SOFTWARE\\Feishu", "SOFTWARE\\WOW6432Node\\Feishu", "InstallDir",
     Kind::Folder},
    {"MINDLINK", "MindLinker.exe", Hive::LocalMachine, "SOFTWARE\\MindLinker\\MindLinker",
     "SOFTWARE\\WOW6432Node\\MindLinker\\MindLinker", "ActualExePath", Kind::FullPath},
    {"XYLINK", "XYLinkClient.exe", Hive::LocalMachine, kXyFirst.c_str(), kXySecond.c_str(), "InstallLocation",
     Kind::Folder},
    {"WELINK", "WeLink.exe", Hive::CurrentUser, kWeLink.c_str(), "", "UnistallString", Kind::Uninstaller},
    {"ZHUMU", "zhumuClient.exe", Hive::CurrentUser, kZhumu.c_str(), "", "UninstallString", Kind::Uninstaller},
    {"SmartRoom", "HuaweiMeetingPlatformApp.exe", Hive::LocalMachine, kSmartFirst.c_str(), kSmartSecond.c_str(),
     "UninstallString", Kind::Uninstaller},
    {"TENCENT_ROOMS", "wemeetapp.exe", Hive::LocalMachine, kWeMeetFirst.c_str(), kWeMeetSecond.c_str(),
     "DisplayIcon", Kind::FullPath},
};

// Creates an empty file (and its folders) at a Windows path.
void MakeFile(const std::string& path) {
  // Cuts after the last backslash, so C:\Apps\Row2\Feishu.exe gives C:\Apps\Row2\. A failed ASSERT
  // leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(core::CreateDirectoryPath(path.substr(0, path.rfind('\\') + 1)));
  ASSERT_TRUE(platform::files::Open(path, "w").ok()) << path;
}

void Write(const Row& row, bool second, const std::string& value) {
  ASSERT_TRUE(reg::WriteString(row.hive, second ? row.second : row.first, row.value, value).ok());
}

// Installs row `i` the way its installer does, under its first or second key;
// returns the executable's path.
std::string Install(int i, bool second = false) {
  const Row& row = kRows[i];
  const std::string folder = "C:\\Apps\\Row" + std::to_string(i);
  const std::string exe = folder + "\\" + row.exe;
  MakeFile(exe);
  switch (row.kind) {
    case Kind::Folder: Write(row, second, folder + "\\"); break;
    case Kind::FullPath: Write(row, second, exe); break;
    case Kind::Uninstaller:
      MakeFile(folder + "\\uninst.exe");
      Write(row, second, folder + "\\uninst.exe");
      break;
  }
  return exe;
}

// The line the simulated shell records for a start with the default verb,
// shown as it is (SW_SHOW: in its current size and position, not restored).
std::string Started(const std::string& path) { return "\t" + path + "\t\t\tshown"; }

// These tests need a registry of their own: on Windows the registry is the
// machine's, and its keys cannot be removed between tests.
class MeetingAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so no test of this fixture writes
    // to a real registry.
    if (!TestPc::Simulated()) GTEST_SKIP() << "needs a registry of its own";
  }
  // A new machine for the next case of a table (one machine at a time: each
  // points VARNEL_PC_ROOT at itself and clears it when it goes).
  void FreshPc() {
    pc.reset();
    pc.emplace();
  }
  std::optional<TestPc> pc{std::in_place};
  CapturedLog log;
};

// Nine rows with two keys each, less the two rows without a second key, make 16 lookups, each on a
// fresh machine so that a value left by the previous one cannot answer.
TEST_F(MeetingAppsTest, EachRowIsFoundUnderEitherOfItsKeysAndNamedByItsKey) {
  for (int i = 0; i < 9; ++i) {
    for (bool second : {false, true}) {
      if (second && *kRows[i].second == '\0') continue;
      SCOPED_TRACE(std::to_string(i) + (second ? " second key" : " first key"));
      FreshPc();
      const std::string exe = Install(i, second);
      std::string path;
      ASSERT_TRUE(commands::ResolveMeetingAppPath(i, path));
      EXPECT_EQ(exe, path);
    }
    // The search by key yields the first match, so row 8, which shares TENCENT_ROOMS with row 0,
    // gives 0.
    EXPECT_EQ(i < 8 ? i : 0, commands::FindMeetingApp(kRows[i].key));
  }
}

// Shows which values lead to a path. A value ending in a backslash and the exact executable name
// is taken as it is, without a check that the file exists; other values need the executable to be
// present in the folder they point at. A failed lookup leaves the caller's string alone.
TEST_F(MeetingAppsTest, ResolveTakesTheValueAsStored) {
  struct Case {
    const char* what;
    int row;
    bool second;  // the value is under the second key
    std::string value;
    Seq files;
    bool ok;
    std::string path;
    Seq log;
  };
  const Case cases[] = {
      {"a folder with a backslash", 2, false, "C:\\Apps\\Feishu\\", {"C:\\Apps\\Feishu\\Feishu.exe"}, true,
       "C:\\Apps\\Feishu\\Feishu.exe", {"_access :C:\\Apps\\Feishu\\Feishu.exe  "}},
      {"a folder without a backslash", 2, false, "C:\\Apps\\Feishu", {"C:\\Apps\\Feishu\\Feishu.exe"}, true,
       "C:\\Apps\\Feishu\\Feishu.exe", {"_access :C:\\Apps\\Feishu\\Feishu.exe  "}},
      {"the executable itself, even when it is gone", 3, false, "C:\\Apps\\MindLinker\\MindLinker.exe", {}, true,
       "C:\\Apps\\MindLinker\\MindLinker.exe", {"_access :C:\\Apps\\MindLinker\\MindLinker.exe  "}},
      {"an uninstaller beside the executable", 1, false, "C:\\Program Files (x86)\\DingDing\\uninst.exe",
       {"C:\\Program Files (x86)\\DingDing\\DingtalkLauncher.exe"}, true,
       "C:\\Program Files (x86)\\DingDing\\DingtalkLauncher.exe",
       {"_access :C:\\Program Files (x86)\\DingDing\\DingtalkLauncher.exe  "}},
      {"only the second key", 1, true, "D:\\DingDing\\uninst.exe", {"D:\\DingDing\\DingtalkLauncher.exe"}, true,
       "D:\\DingDing\\DingtalkLauncher.exe", {"_access :D:\\DingDing\\DingtalkLauncher.exe  "}},
      {"an uninstaller without the executable", 1, false, "C:\\DingDing\\uninst.exe", {"C:\\DingDing\\uninst.exe"},
       false, "", {"open app path:C:\\DingDing\\uninst.exe ; DingtalkLauncher.exe failed!"}},
      {"a backslash only in front is no folder", 1, false, "\\uninst.exe", {"C:\\DingtalkLauncher.exe"}, false,
       "", {"open app path:\\uninst.exe ; DingtalkLauncher.exe failed!"}},
      {"quotation marks are not removed", 2, false, "\"C:\\Apps\\Feishu\\\"", {"C:\\Apps\\Feishu\\Feishu.exe"},
       false, "", {"open app path:\"C:\\Apps\\Feishu\\\" ; Feishu.exe failed!"}},
      {"the name in another case is no full path", 3, false, "C:\\Apps\\mindlinker.exe", {}, false, "",
       {"open app path:C:\\Apps\\mindlinker.exe ; MindLinker.exe failed!"}},
      {"the name at the very start is no full path", 2, false, "Feishu.exe", {}, false, "",
       {"open app path:Feishu.exe ; Feishu.exe failed!"}},
      {"an empty value", 2, false, "", {}, false, "", {"can not open app path: "}},
      {"a WeLink value under the usual spelling", 5, false, "", {}, false, "", {"找不到指定路径！"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPc();
    for (const auto& f : c.files) MakeFile(f);
    // Row 5 reads a value named UnistallString. Here the data sits under UninstallString, so the
    // lookup reports no path although WeLink.exe exists.
    if (c.row == 5) {
      ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, kWeLink, "UninstallString", "C:\\WeLink\\uninst.exe").ok());
      MakeFile("C:\\WeLink\\WeLink.exe");
    } else {
      Write(kRows[c.row], c.second, c.value);
    }
    // Take empties the log, so lines written while setting up do not reach the comparison.
    log.Take();
    std::string path = "untouched";
    EXPECT_EQ(c.ok, commands::ResolveMeetingAppPath(c.row, path));
    EXPECT_EQ(c.ok ? c.path : "untouched", path);
    EXPECT_EQ(c.log, log.Take());
  }
}

// The second key is good in every case, so a false result comes from the first value alone:
// C:\First is readable and ends the search, although C:\Second holds the executable.
TEST_F(MeetingAppsTest, ResolveFallsBackToTheSecondKeyOnlyWhenTheFirstGivesNothing) {
  struct Case {
    const char* what;
    const char* first;  // nullptr: no value under the first key
    bool ok;
    Seq log;
  };
  // Kept in a variable because the table stores its c_str(). A value that does not fit counts as
  // not there, rather than being used cut short.
  const std::string tooLong(256, 'x');  // with its zero it needs 257 bytes
  const Case cases[] = {
      {"no first value", nullptr, true, {"_access :C:\\Second\\Feishu.exe  "}},
      {"a first value too long to read", tooLong.c_str(), true, {"_access :C:\\Second\\Feishu.exe  "}},
      // A readable first value is taken, even when it leads nowhere.
      {"an empty first value", "", false, {"can not open app path: "}},
      {"a first value without the executable", "C:\\First", false,
       {"open app path:C:\\First ; Feishu.exe failed!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPc();
    MakeFile("C:\\Second\\Feishu.exe");
    Write(kRows[2], true, "C:\\Second");
    if (c.first != nullptr) Write(kRows[2], false, c.first);
    log.Take();
    std::string path;
    EXPECT_EQ(c.ok, commands::ResolveMeetingAppPath(2, path));
    EXPECT_EQ(c.log, log.Take());
  }
}

TEST_F(MeetingAppsTest, RowsThatDoNotExist) {
  // 9 is one past the last row, and -1 is what an unknown key turns into in StartMeetingApp.
  for (int index : {-1, -100, 9, 1000}) {
    SCOPED_TRACE(index);
    std::string path = "untouched";
    EXPECT_FALSE(commands::ResolveMeetingAppPath(index, path));
    EXPECT_EQ("untouched", path);
    EXPECT_EQ(Seq{"index error:" + std::to_string(index)}, log.Take());
  }
  // With nothing installed, a row without a second key reports its missing path.
  std::string path;
  EXPECT_FALSE(commands::ResolveMeetingAppPath(6, path));
  EXPECT_EQ(Seq{"找不到指定路径！"}, log.Take());
}

// Everything of the answer before the list. The tests add the list and the closing brace with its
// newline; with nothing found the list is null, not an empty array.
const char* const kAnswerHead =
    "{\"commandItem\":\"CHECK_MEETING_APP\",\"commandType\":\"AndroidCMD\",\"dataType\":\"data\",\"list\":";

// reg32 and reg64 label the first and second key by position, not by what the path contains:
// FEISHU shows SOFTWARE\Feishu under reg32. A row without a second key leaves reg64 empty.
std::string NotFoundLine(int i) {
  const Row& r = kRows[i];
  return "can not open find item:i=" + std::to_string(i) + ", name:" + r.key + ",reg32:" + r.first +
         ",reg64:" + r.second + ",key:" + r.value;
}

// Ten lines are expected: one from the lookup of row 8, which comes before row 0 is reported and
// has no line with its own index, one for each of rows 0 to 7, and the answer itself.
TEST_F(MeetingAppsTest, CheckWithNothingInstalled) {
  const std::string text = commands::CheckMeetingApp();
  EXPECT_EQ(std::string(kAnswerHead) + "null}\n", text);
  Seq expected{"找不到指定路径！"};  // the stand-in of row 0 is looked up directly
  for (int i = 0; i < 8; ++i) expected.push_back(NotFoundLine(i));
  expected.push_back("CheckMeetingApp: " + text);
  EXPECT_EQ(expected, log.Take());
  // Spelled out once, so that the pattern above is known to be the right one.
  EXPECT_EQ("can not open find item:i=5, name:WELINK,reg32:SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
            "Uninstall\\WeLink,reg64:,key:UnistallString",
            NotFoundLine(5));
}

// The list follows the table and not the order of installing: rows 2 and 1, installed in that
// order, come out as DING_TALK, FEISHU. Row 8 counts for row 0, so with it alone TENCENT_ROOMS is
// listed and row 0 is not logged as missing; with both, the key still appears once.
TEST_F(MeetingAppsTest, CheckListsInstalledApplicationsInTableOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, bool>> installed;  // row, under its second key
    std::string list;
    std::set<int> notFound;  // rows logged as not found
  };
  const Case cases[] = {
      {"one", {{2, false}}, "[{\"name\":\"FEISHU\"}]", {0, 1, 3, 4, 5, 6, 7}},
      {"two, installed in the other order", {{2, false}, {1, true}},
       "[{\"name\":\"DING_TALK\"},{\"name\":\"FEISHU\"}]", {0, 3, 4, 5, 6, 7}},
      {"only the meeting client standing in for the rooms", {{8, false}}, "[{\"name\":\"TENCENT_ROOMS\"}]",
       {1, 2, 3, 4, 5, 6, 7}},
      {"the rooms and the client: the key once", {{0, true}, {8, false}, {7, false}},
       "[{\"name\":\"TENCENT_ROOMS\"},{\"name\":\"SmartRoom\"}]", {1, 2, 3, 4, 5, 6}},
      {"every application",
       {{0, false}, {1, false}, {2, true}, {3, false}, {4, true}, {5, false}, {6, false}, {7, true}, {8, true}},
       "[{\"name\":\"TENCENT_ROOMS\"},{\"name\":\"DING_TALK\"},{\"name\":\"FEISHU\"},{\"name\":\"MINDLINK\"},"
       "{\"name\":\"XYLINK\"},{\"name\":\"WELINK\"},{\"name\":\"ZHUMU\"},{\"name\":\"SmartRoom\"}]",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPc();
    for (const auto& [row, second] : c.installed) Install(row, second);
    log.Take();
    const std::string text = commands::CheckMeetingApp();
    EXPECT_EQ(std::string(kAnswerHead) + c.list + "}\n", text);
    const Seq lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("CheckMeetingApp: " + text, lines.back());
    // Compares in both directions: a missing row must have its line and a found row must not. Row
    // 8 is left out because it has no such line.
    for (int i = 0; i < 8; ++i) {
      const bool logged = std::find(lines.begin(), lines.end(), NotFoundLine(i)) != lines.end();
      EXPECT_EQ(c.notFound.count(i) == 1, logged) << "row " << i;
    }
  }
}

// The registry value of row 2 stays while its file goes. That value is a folder, so the file is
// looked for and the row drops out; row 6, later in the table, is still listed.
TEST_F(MeetingAppsTest, CheckLeavesOutAnApplicationWhoseExecutableIsMissing) {
  Install(2);
  ASSERT_TRUE(platform::files::RemoveFile("C:\\Apps\\Row2\\Feishu.exe").ok());
  Install(6);
  EXPECT_EQ(std::string(kAnswerHead) + "[{\"name\":\"ZHUMU\"}]}\n", commands::CheckMeetingApp());
  const Seq lines = log.Take();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), NotFoundLine(2)));
}

// Starting finds the row by its key, resolves the path and launches it. With rows 0 and 8 both
// installed row 0 is started; with row 8 alone, that one is started under the same key.
TEST_F(MeetingAppsTest, StartHandsTheExecutableToTheShell) {
  struct Case {
    const char* what;
    std::vector<int> installed;
    std::string key;
    bool ok;
    int startedRow;  // -1: nothing started
  };
  const Case cases[] = {
      {"an installed application", {2, 6}, "ZHUMU", true, 6},
      {"the rooms application", {0, 8}, "TENCENT_ROOMS", true, 0},
      {"the meeting client standing in", {8}, "TENCENT_ROOMS", true, 8},
      {"not installed", {2}, "XYLINK", false, -1},
      {"keys are case-sensitive", {2}, "feishu", false, -1},
      {"no such key", {2}, "SKYPE", false, -1},
      {"an empty key", {2}, "", false, -1},
      {"a key with more after a zero byte", {2}, std::string("FEISHU\0x", 8), false, -1},
      {"the client stands in only for the rooms", {8}, "SmartRoom", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPc();
    std::string exe;
    for (int row : c.installed) {
      const std::string path = Install(row);
      if (row == c.startedRow) exe = path;
    }
    log.Take();
    EXPECT_EQ(c.ok, commands::StartMeetingApp(c.key));
    const Seq lines = log.Take();
    ASSERT_FALSE(lines.empty());
    // The log shows the key up to its first zero byte, hence c_str(). The 8-byte key made from
    // "FEISHU\0x" is logged as FEISHU, yet it matches no row because the bytes after the name
    // count in the search.
    EXPECT_EQ("Execute meeting app:" + std::string(c.key.c_str()), lines.front());
    if (c.startedRow >= 0) {
      EXPECT_EQ(Seq{Started(exe)}, pc->Launches());
      EXPECT_EQ("Execute :" + exe + "  ", lines.back());
    } else {
      EXPECT_EQ(Seq{}, pc->Launches());
    }
  }
}

// An unknown key becomes index -1, which the path lookup refuses. These two lines are the complete
// log of such a start.
TEST_F(MeetingAppsTest, UnknownKeyLogsTheIndexError) {
  EXPECT_FALSE(commands::StartMeetingApp("feishu"));
  EXPECT_EQ((Seq{"Execute meeting app:feishu", "index error:-1"}), log.Take());
}

// Row 3 stores the full path, which is accepted without looking for the file. True therefore means
// that the path was handed to the shell, not that a program runs.
TEST_F(MeetingAppsTest, AnExecutablePathThatIsGoneStillCountsAsStarted) {
  Install(3);
  ASSERT_TRUE(platform::files::RemoveFile("C:\\Apps\\Row3\\MindLinker.exe").ok());
  EXPECT_TRUE(commands::StartMeetingApp("MINDLINK"));
  EXPECT_EQ(Seq{Started("C:\\Apps\\Row3\\MindLinker.exe")}, pc->Launches());
}

// Matches the name exactly, case included. A failed snapshot returns an empty set, just like no
// running process.
std::set<std::uint32_t> PidsNamed(const std::string& name) {
  std::set<std::uint32_t> pids;
  auto snap = platform::process::Snapshot();
  if (!snap.ok()) return pids;
  for (const auto& e : snap.value()) {
    if (e.exeName == name) pids.insert(e.pid);
  }
  return pids;
}

TEST_F(MeetingAppsTest, AnInstalledExecutableReallyStarts) {
  const std::string exe = pc->InstallSleeper("zhumuClient.exe");
  const std::string folder = exe.substr(0, exe.rfind('\\'));
  // The test does not create uninstall.exe: only the folder in front of it counts.
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, kZhumu, "UninstallString", folder + "\\uninstall.exe").ok());
  // Taken before the start, so that a process of the same name that was already running is neither
  // counted as ours nor terminated below.
  const auto before = PidsNamed("zhumuClient.exe");
  ASSERT_TRUE(commands::StartMeetingApp("ZHUMU"));
  EXPECT_EQ(Seq{Started(exe)}, pc->Launches());
  ASSERT_TRUE(testing_support::WaitForProcess("zhumuClient.exe", true));
  bool ours = false;
  for (std::uint32_t pid : PidsNamed("zhumuClient.exe")) {
    if (before.count(pid) == 0) {
      ours = true;
      platform::process::Terminate(pid, 0);
    }
  }
  EXPECT_TRUE(ours) << "a new zhumuClient.exe process was started";
}

// The DingTalk key holds Chinese characters: GBK bytes in the Windows build,
// UTF-8 on Linux. This one runs on both builds.
TEST(MeetingAppKeyTest, DingTalkKeyIsReadInTheBuildsEncoding) {
  // Made here and not through MeetingAppsTest, whose SetUp would skip the test wherever the
  // registry is the real one.
  TestPc pc;
  const std::string folder = pc.Scratch() + "DingDing";
  MakeFile(folder + "\\DingtalkLauncher.exe");
  ASSERT_TRUE(reg::WriteString(Hive::LocalMachine, kDingFirst, "UninstallString", folder + "\\uninst.exe").ok());
  std::string path;
  // The result is held until the registry value has been emptied; asserting right away would leave
  // the test on failure with the value still in place.
  const bool ok = commands::ResolveMeetingAppPath(1, path);
  // Leave the machine's registry as a later run expects it.
  reg::WriteString(Hive::LocalMachine, kDingFirst, "UninstallString", "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(folder + "\\DingtalkLauncher.exe", path);
}

}  // namespace
