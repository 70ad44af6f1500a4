// The process report's description cache: the same text GetFileVersionString gives, read once
// while the executable stays as it was, read again when it changed, and bounded.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/process_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "reports/description_cache.h"
#include "support/test_pc.h"

namespace {

class DescriptionCacheTest : public ::testing::Test {
 protected:
  // A file of the given contents in the scratch folder; its Windows path.
  std::string Executable(const std::string& name, const std::string& contents) {
    const std::string path = pc.Scratch() + name;
    std::ofstream(platform::files::NativePath(path), std::ios::binary | std::ios::trunc) << contents;
    return path;
  }
  static std::string Direct(const std::string& path) {
    std::string description;
    core::GetFileVersionString("FileDescription", path, description);
    return description;
  }
  testing_support::TestPc pc;
};

TEST_F(DescriptionCacheTest, TheSameTextReadOnceUntilTheFileChanges) {
  reports::DescriptionCache cache;
  const std::string own = platform::process::OwnExecutablePath().value();
  const std::string plain = Executable("plainTool.exe", "MZ");
  for (const std::string& path : {own, plain}) {
    SCOPED_TRACE(path);
    const auto before = cache.reads();
    EXPECT_EQ(Direct(path), cache.Get(path));
    EXPECT_EQ(Direct(path), cache.Get(path));
    EXPECT_EQ(before + 1, cache.reads()) << "read once for two reports";
  }
  // A new build of the program under the same path: another size.
  Executable("plainTool.exe", "MZ and more");
  const auto before = cache.reads();
  EXPECT_EQ(Direct(plain), cache.Get(plain));
  EXPECT_EQ(before + 1, cache.reads());
}

TEST_F(DescriptionCacheTest, AMissingFileIsAskedEveryTimeAndNotKept) {
  reports::DescriptionCache cache;
  const std::string missing = pc.Scratch() + "gone.exe";
  EXPECT_EQ("", cache.Get(missing));
  EXPECT_EQ("", cache.Get(missing));
  EXPECT_EQ(2u, cache.reads());
  EXPECT_EQ(0u, cache.size());
}

TEST_F(DescriptionCacheTest, TheLeastRecentlyUsedPathGoesFirst) {
  reports::DescriptionCache cache(2);
  const std::string a = Executable("a.exe", "a");
  const std::string b = Executable("b.exe", "b");
  const std::string c = Executable("c.exe", "c");
  cache.Get(a);
  cache.Get(b);
  cache.Get(a);  // b is now the oldest
  cache.Get(c);
  EXPECT_EQ(2u, cache.size());
  const auto before = cache.reads();
  cache.Get(a);
  cache.Get(c);
  EXPECT_EQ(before, cache.reads()) << "a and c kept";
  cache.Get(b);
  EXPECT_EQ(before + 1, cache.reads()) << "b was dropped";
}

}  // namespace
