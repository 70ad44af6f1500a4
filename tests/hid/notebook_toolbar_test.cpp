// SMART Notebook toolbar commands from touch-frame keys: which parameter, when
// Notebook is started first, and what the shell was asked to start.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hid/notebook_toolbar.h"
#include "hid_test_support.h"

namespace {

using hid_test::CapturedLog;
using testing_support::TestPc;

// Checks how the key byte of a touch-frame report turns into a toolbar command, first in the plain
// lookup and then through the report handler. The fixture points the whiteboard paths at programs
// that do not exist on the simulated PC, so a handled report can be judged by the launch record
// and the captured log. One test runs a real process named Notebook.exe, because the handler looks
// at what is running before it starts Notebook.
TEST(ToolbarCommandTest, ParametersAndNotebookStartByKey) {
  struct Case {
    std::uint8_t key;
    const char* tag;
    const char* parameter;
    bool startsNotebook;
  };
  const Case cases[] = {
      {0x13, "收到电视传输触摸屏数据（0x69命令）", "align=right", true},
      {0x14, "收到电视传输触摸屏数据（0x68命令）", "align=left", true},
      {0x15, "收到电视传输触摸屏数据（0x6A命令）", "align=close", false},
      {0x16, "收到电视传输触摸屏数据（快捷键触发命令）", "", false},
      {0x56, "收到电视传输触摸屏数据（快捷键触发命令）", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    hid::ToolbarCommand command = hid::ToolbarCommandFor(c.key);
    // STREQ compares the texts; EXPECT_EQ on two const char* would compare addresses.
    EXPECT_STREQ(c.tag, command.tag);
    EXPECT_STREQ(c.parameter, command.parameter);
    EXPECT_EQ(c.startsNotebook, command.startsNotebook);
  }
}

class NotebookToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestPc::Simulated()) GTEST_SKIP() << "the launch record belongs to the simulated PC";
    // Files that do not exist: the shell records the start and runs nothing.
    hid::Paths().NotebookProgramPath = "C:\\Program Files\\SMART\\Notebook.exe";
    hid::Paths().SmartShortcutsPath = "C:\\Program Files\\SMART\\SmartShortcuts.exe";
  }
  void TearDown() override { hid::Paths() = hid::WhiteboardPaths{}; }

  // The programs the toolbar's check sees: only this test's.
  hid_test::FakeProcessList processes;
  TestPc pc;
};

TEST_F(NotebookToolbarTest, KeysStartTheToolbarWithTheirParameter) {
  // A launch is recorded as tab-separated fields: verb, program, parameter, an empty field here,
  // and the window mode. Two tabs in a row mean an empty field.
  const std::string notebook = "open\tC:\\Program Files\\SMART\\Notebook.exe\t\t\tnormal";
  auto shortcuts = [](const char* p) {
    return std::string("open\tC:\\Program Files\\SMART\\SmartShortcuts.exe\t") + p + "\t\thidden";
  };
  struct Case {
    std::uint8_t key;
    std::vector<std::string> launches;
    std::string log;
  };
  const Case cases[] = {
      {0x13, {notebook, shortcuts("align=right")}, "[收到电视传输触摸屏数据（0x69命令）]: 13"},
      {0x14, {notebook, shortcuts("align=left")}, "[收到电视传输触摸屏数据（0x68命令）]: 14"},
      {0x15, {shortcuts("align=close")}, "[收到电视传输触摸屏数据（0x6A命令）]: 15"},
      {0x2B, {shortcuts("")}, "[收到电视传输触摸屏数据（快捷键触发命令）]: 2b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    // The record grows from case to case, so each one starts from an empty record.
    pc.ClearLaunches();
    CapturedLog log;
    hid::HandleNotebookToolbarReport(hid::MakeReport({0xF0, 0x55, 0x00, 0x01, c.key}));
    EXPECT_EQ(c.launches, pc.Launches());
    EXPECT_EQ(std::vector<std::string>{c.log}, log.Messages());
  }
}

TEST_F(NotebookToolbarTest, OtherReportsAreLeftAlone) {
  // Near misses of a valid report: key 0x00, a fourth byte of 0x02, a first byte of 0xF1, and an
  // all-zero report.
  for (auto report : {hid::MakeReport({0xF0, 0x55, 0x00, 0x01, 0x00}), hid::MakeReport({0xF0, 0x55, 0x00, 0x02, 0x13}),
                      hid::MakeReport({0xF1, 0x55, 0x00, 0x01, 0x13}), hid::HidReport{}}) {
    CapturedLog log;
    hid::HandleNotebookToolbarReport(report);
    EXPECT_TRUE(log.Messages().empty());
  }
  EXPECT_TRUE(pc.Launches().empty());
}

TEST_F(NotebookToolbarTest, ARunningNotebookIsNotStartedAgain) {
  processes.Start("Notebook.exe");
  pc.ClearLaunches();
  hid::HandleNotebookToolbarReport(hid::MakeReport({0xF0, 0x55, 0x00, 0x01, 0x14}));
  EXPECT_EQ(std::vector<std::string>{"open\tC:\\Program Files\\SMART\\SmartShortcuts.exe\talign=left\t\thidden"},
            pc.Launches());
}

}  // namespace
