// CLEAR_SYSTEM_FILE: the batch file of the current directory is run hidden on
// a thread of its own and waited for; a missing file or a folder of that name
// is only logged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/clear_system_file_command.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedLog;
using testing_support::TestPc;

// Runs the test in the scratch folder as the current directory.
class ClearSystemFileConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    folder_ = platform::files::NativePath(pc.Scratch());
    fs::current_path(folder_);
  }
  void TearDown() override { fs::current_path(previous_); }

  fs::path Host(const std::string& name) const { return fs::path(folder_) / name; }

  // The batch file in the current directory.
  static void WriteBatch(const std::string& body, bool executable) {
    const fs::path file = fs::current_path() / commands::kCleanBatchFile;
    std::ofstream(file, std::ios::binary) << body;
    if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
  }

  TestPc pc;
  CapturedLog log;

 private:
  fs::path previous_;
  std::string folder_;
};

TEST_F(ClearSystemFileConcurrencyTest, MissingFileOrFolderOfThatNameIsOnlyLogged) {
  struct Case {
    const char* name;
    bool makeFolder;
  };
  const Case cases[] = {{"no file", false}, {"a folder named cleanGarbage.bat", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    if (c.makeFolder) fs::create_directory(Host(commands::kCleanBatchFile));
    commands::ClearSystemFileCommand().Execute("ignored");
    EXPECT_EQ((std::vector<std::string>{"Execute  ClearSystemFileCommand start",
                                        "Error !!! Execute  ClearSystemFileCommand , bat file not exist"}),
              log.Messages());
    if (TestPc::Simulated()) {
      EXPECT_TRUE(pc.Launches().empty());
    }
  }
}

TEST_F(ClearSystemFileConcurrencyTest, BatchFileRunsHiddenAndIsWaitedFor) {
  // Sleeps a little, then leaves a mark: the end line must come after it.
  if (TestPc::Simulated()) {
    WriteBatch("#!/bin/sh\nsleep 0.4\necho done > marker\n", true);
  } else {
    WriteBatch("@echo off\r\nping -n 2 127.0.0.1 >nul\r\necho done> marker\r\n", false);
  }
  const auto started = std::chrono::steady_clock::now();
  commands::ClearSystemFileCommand().Execute("");
  const auto returned = std::chrono::steady_clock::now() - started;
  EXPECT_LT(returned, std::chrono::milliseconds(300)) << "Execute must not wait for the batch file";
  EXPECT_FALSE(fs::exists(Host("marker")));

  ASSERT_TRUE(log.WaitFor("Execute  ClearSystemFileCommand end", 10000));
  EXPECT_TRUE(fs::exists(Host("marker")));
  EXPECT_EQ((std::vector<std::string>{"Execute  ClearSystemFileCommand start",
                                      "Execute  ClearSystemFileCommand clean .....",
                                      "Execute  ClearSystemFileCommand end"}),
            log.Messages());
  if (TestPc::Simulated()) {
    // Default verb, by name in the current directory, no parameters, hidden.
    EXPECT_EQ(std::vector<std::string>{"\tcleanGarbage.bat\t\t\thidden"}, pc.Launches());
  }
}

// A current directory with a Chinese name, as on many panels' PCs: the batch
// file must be looked for by the folder's name in the ANSI code page (936
// there), the encoding of every path the service hands to the system.
TEST_F(ClearSystemFileConcurrencyTest, BatchFileIsFoundInAFolderWithAChineseName) {
  const fs::path folder = Host("") / fs::u8path(u8"教室");
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (!ec) fs::current_path(folder, ec);
  // The machine's part, not the command's: Wine reaches such names only with
  // the zh_CN.UTF-8 locale, which tests/wine/non_ascii_folder_test.sh gives it.
  if (ec || !platform::files::Exists(pc.Scratch() + "教室")) {
    GTEST_SKIP() << "this machine cannot reach a folder with a Chinese name by its ANSI name";
  }
  if (TestPc::Simulated()) {
    WriteBatch("#!/bin/sh\necho done > marker\n", true);
  } else {
    WriteBatch("@echo off\r\necho done> marker\r\n", false);
  }
  commands::ClearSystemFileCommand().Execute("");
  ASSERT_TRUE(log.WaitFor("Execute  ClearSystemFileCommand end", 10000)) << ::testing::PrintToString(log.Messages());
  EXPECT_EQ((std::vector<std::string>{"Execute  ClearSystemFileCommand start",
                                      "Execute  ClearSystemFileCommand clean .....",
                                      "Execute  ClearSystemFileCommand end"}),
            log.Messages());
  EXPECT_TRUE(fs::exists(folder / "marker")) << "the batch file ran in that folder";
}

TEST_F(ClearSystemFileConcurrencyTest, BatchFileThatCannotRunEndsAtOnce) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "every batch file runs on Windows";
  // A document, not a program: recorded, nothing to wait for.
  WriteBatch("del *.tmp\r\n", false);
  commands::ClearSystemFileCommand().Execute("");
  ASSERT_TRUE(log.WaitFor("Execute  ClearSystemFileCommand end", 5000));
  EXPECT_EQ(1u, pc.Launches().size());
}

}  // namespace
