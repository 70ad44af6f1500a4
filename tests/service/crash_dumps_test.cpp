// The crash dumps the log folder keeps, and the process's error mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/crash.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "service/crash_dumps.h"
#include "support/error_mode.h"
#include "support/test_pc.h"

namespace {

using Names = std::vector<std::string>;

TEST(CrashDumpsTest, TheOldestDumpsBeyondTheKeptOnesGo) {
  struct Case {
    const char* what;
    Names names;
    std::size_t keep;
    Names removed;
  };
  const Case cases[] = {
      {"no more than kept", {"crash-20270101-000000.dmp", "crash-20270102-000000.dmp"}, 2, {}},
      {"oldest first, whatever the listing's order",
       {"crash-20270103-000000.dmp", "crash-20270101-120000.dmp", "crash-20270102-000000.dmp",
        "crash-20261231-235959.dmp"},
       2,
       {"crash-20261231-235959.dmp", "crash-20270101-120000.dmp"}},
      {"a second dump of the same second is the newer",
       {"crash-20270101-000000-2.dmp", "crash-20270101-000000.dmp"},
       1,
       {"crash-20270101-000000.dmp"}},
      {"only dumps count, logs and look-alikes stay",
       {"2027-01-01.txt", "crash-.dmp", "crash-20270101-000000.txt", "my-crash-20270101-000000.dmp",
        "crash-20270101-000000.dmp", "crash-20270102-000000.dmp"},
       1,
       {"crash-20270101-000000.dmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.removed, service::CrashDumpsToRemove(c.names, c.keep));
  }
}

TEST(CrashDumpsTest, PruningKeepsTheNewestFiveAndEverythingElse) {
  testing_support::TestPc pc;
  const std::string folder = pc.Scratch();
  Names all = {"2027-01-05.txt"};
  for (int day = 1; day <= 8; ++day) all.push_back("crash-2027010" + std::to_string(day) + "-101500.dmp");
  for (const auto& name : all) {
    auto file = platform::files::Open(folder + name, "wb");
    ASSERT_TRUE(file) << name;
  }
  service::PruneCrashDumps(folder);
  auto listing = platform::file_tree::List(folder.substr(0, folder.size() - 1));
  ASSERT_TRUE(listing);
  Names left;
  for (const auto& e : listing.value().entries)
    if (!e.directory) left.push_back(e.name);
  std::sort(left.begin(), left.end());
  const Names expected = {"2027-01-05.txt",
                          "crash-20270104-101500.dmp",
                          "crash-20270105-101500.dmp",
                          "crash-20270106-101500.dmp",
                          "crash-20270107-101500.dmp",
                          "crash-20270108-101500.dmp"};
  EXPECT_EQ(expected, left);
}

TEST(ErrorModeTest, CriticalErrorAndOpenFileBoxesAreOffAfterStart) {
  testing_support::ClearErrorMode();
  ASSERT_EQ(0u, platform::crash::ErrorMode());
  service::SetProcessErrorMode();
  const std::uint32_t mode = platform::crash::ErrorMode();
  if (testing_support::TestPc::Simulated()) {
    EXPECT_EQ(0u, mode) << "Linux has no error mode";
  } else {
    EXPECT_EQ(platform::crash::kFailCriticalErrors, mode & platform::crash::kFailCriticalErrors);
    EXPECT_EQ(platform::crash::kNoOpenFileErrorBox, mode & platform::crash::kNoOpenFileErrorBox);
  }
}

}  // namespace
