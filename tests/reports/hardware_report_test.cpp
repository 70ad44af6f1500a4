// The hardware report: the drive list, the disk, processor and memory
// figures, the exact message text, and gathering on the simulated PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "reports/hardware_report.h"
#include "support/test_pc.h"

namespace {

using namespace reports;
using platform::system_measure::ProcessorTimes;
using testing_support::TestPc;

// Feeds hand-made figures to the report's calculations, then gathers figures from a simulated PC
// with drives of its own. Drive roots are first limited by the length of their list, drive sizes
// become one disk percentage, and two processor readings become one load percentage. The report
// text joins both with the memory load in a single JSON line. The size constants are 64-bit, so
// products such as 60 * kTiB do not overflow.
constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kTiB = 1024 * kGiB;

DriveFigures Drive(const char* root, std::uint64_t total, std::uint64_t free) {
  DriveFigures d;
  d.root = root;
  d.measured = true;
  d.totalBytes = total;
  d.freeBytesToCaller = free;
  return d;
}

// Leaves everything but the root at its default, as for a drive whose size could not be read.
DriveFigures Unmeasured(const char* root) {
  DriveFigures d;
  d.root = root;
  return d;
}

std::vector<std::string> Roots(int count) {
  std::vector<std::string> roots;
  for (int i = 0; i < count; ++i) roots.push_back(std::string(1, static_cast<char>('C' + i)) + ":\\");
  return roots;
}

TEST(DriveListTest, TextAndTheFortyCharacterLimit) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded nulls, at which a plain C string would end. Each root is
  // followed by a null and one more null closes the list, so even an empty list has one character.
  EXPECT_EQ("\0"s, DriveListText({}));
  EXPECT_EQ("C:\\\0"s "\0"s, DriveListText({"C:\\"}));
  EXPECT_EQ("C:\\\0D:\\\0E:\\\0\0"s, DriveListText({"C:\\", "D:\\", "E:\\"}));

  struct Case {
    int drives;
    std::size_t textChars;
    bool counted;
  };
  // Each root takes 4 characters and the list 1 more: nine drives give 4 x 9 + 1 = 37, which fits
  // in 40, and ten give 41.
  const Case cases[] = {
      {0, 1, true}, {1, 5, true}, {2, 9, true}, {9, 37, true},
      {10, 41, false},  // needs more room than the 40 characters
      {11, 45, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drives);
    const auto roots = Roots(c.drives);
    EXPECT_EQ(c.textChars, DriveListText(roots).size());
    // A list that is too long counts no drive at all; it is not shortened to the roots that would
    // fit.
    EXPECT_EQ(c.counted ? roots : std::vector<std::string>{}, CountedDriveRoots(roots));
  }
}

TEST(DiskUseTest, UsedShareOfAllDrivesInWholeMebibytes) {
  struct Case {
    const char* what;
    std::vector<DriveFigures> drives;
    std::uint32_t percent;
  };
  // The result is (T - F) x 100 / T, cut to a whole number, and 0 when T is 0, which avoids a
  // division by zero. For the network share T = 63,016,960 and F = 10,536,960 MiB, so the product
  // is 5,248,000,000 and the result 83.
  const Case cases[] = {
      // 102,400 + 409,600 MiB total, 30,720 + 174,080 MiB free: T = 512,000, F = 204,800.
      {"100 and 400 GiB", {Drive("C:\\", 100 * kGiB, 30 * kGiB), Drive("D:\\", 400 * kGiB, 170 * kGiB)}, 60},
      {"no drive", {}, 0},
      {"no drive could be measured", {Unmeasured("D:\\"), Unmeasured("E:\\")}, 0},
      {"an empty card reader adds nothing",
       {Drive("C:\\", 100 * kGiB, 30 * kGiB), Unmeasured("E:\\")}, 70},
      {"drives below a mebibyte count nothing", {Drive("A:\\", kMiB - 1, 0)}, 0},
      {"sizes are cut to whole MiB before the sums",
       {Drive("C:\\", 3 * kMiB + kMiB - 1, kMiB + kMiB - 1)}, 66},  // (3 - 1) x 100 / 3
      {"empty disk", {Drive("C:\\", 64 * kGiB, 64 * kGiB)}, 0},
      {"full disk", {Drive("C:\\", 64 * kGiB, 0)}, 100},
      {"a 99.9 % full disk is 99", {Drive("C:\\", 1000 * kMiB, 1 * kMiB)}, 99},
      // 50 TiB used of 60: (T - F) x 100 exceeds 32 bits and must not wrap.
      {"a large network share", {Drive("C:\\", 100 * kGiB, 50 * kGiB), Drive("N:\\", 60 * kTiB, 10 * kTiB)}, 83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.percent, DiskUsePercent(c.drives));
  }
}

TEST(DiskUseTest, MebibytesAreTheBytesWithoutTheLow20Bits) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t mib;
  };
  // The bytes are shifted right by 20 and only the low 32 bits are kept: 2^52 becomes 2^32, which
  // drops out, and leaves the 5.
  const Case cases[] = {
      {0, 0}, {kMiB - 1, 0}, {kMiB, 1}, {100 * kGiB, 102400}, {400 * kGiB + kMiB - 1, 409600},
      {(1ull << 52) + 5 * kMiB, 5},  // 4 PiB and more no longer fit the 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.mib, ToMebibytes(c.bytes));
  }
}

// All three arguments have the same type, so the compiler will not notice a swap; the order is
// idle, kernel, user.
ProcessorTimes Times(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user) {
  ProcessorTimes t;
  t.idle = idle;
  t.kernel = kernel;
  t.user = user;
  return t;
}

TEST(CpuUseTest, LoadOverTheWindowFromIdleKernelAndUserTimes) {
  struct Case {
    const char* what;
    std::optional<ProcessorTimes> before;
    std::optional<ProcessorTimes> after;
    // -1 means that no load could be worked out, which keeps it apart from 0 for an idle machine.
    int percent;
  };
  const std::uint64_t big = 0x0000012300000000ull;  // a machine that has run for weeks
  // Kernel time includes idle time, so the whole window is kernel plus user and the load is 100
  // minus the idle share. In the first case 880 of 900 + 100 is idle, which gives 100 - 88 = 12.
  // Cutting comes last: 66.7 becomes 66, whereas cutting 33.3 first would give 67.
  const Case cases[] = {
      {"12 % busy", Times(1000, 2000, 500), Times(1000 + 880, 2000 + 900, 500 + 100), 12},
      {"truncated toward zero", Times(0, 0, 0), Times(1, 2, 1), 66},  // 100 - 33.3
      {"all idle", Times(0, 0, 0), Times(4000, 4000, 0), 0},
      {"all busy", Times(7, 9, 11), Times(7, 9 + 3000, 11 + 1000), 100},
      {"high halves of the counters", Times(big, big + 10000000, big), Times(big + 9300000, big + 20000000, big), 7},
      {"first reading failed", std::nullopt, Times(1, 2, 3), -1},
      {"second reading failed", Times(1, 2, 3), std::nullopt, -1},
      {"no time passed", Times(5, 9, 4), Times(5, 9, 4), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.percent, CpuUsePercent(c.before, c.after));
  }
}

TEST(HardwareReportTextTest, ExactTextWithItsLineFeed) {
  HardwareFigures figures;
  figures.drives = {Drive("C:\\", 100 * kGiB, 30 * kGiB), Drive("D:\\", 400 * kGiB, 170 * kGiB)};
  figures.memoryLoad = 48;
  figures.cpuBefore = Times(1000, 2000, 500);
  figures.cpuAfter = Times(1880, 2900, 600);
  // The whole string is compared, so key order, the lack of spaces and the closing line feed are
  // all fixed. The 12 and 60 come from the same figures as in the tests above.
  EXPECT_EQ(
      "{\"commandItem\":\"COLLECT_HARDWARE_INFO\",\"commandType\":\"TvToAppResult\",\"dataType\":\"data\","
      "\"pcCpu\":12,\"pcDisk\":60,\"pcRam\":48}\n",
      HardwareReportText(figures));

  // Missing processor readings show as -1, but an empty drive list shows as 0, the same as an
  // empty disk.
  HardwareFigures failed;  // nothing could be measured: the report is still whole
  failed.memoryLoad = 100;
  EXPECT_EQ(
      "{\"commandItem\":\"COLLECT_HARDWARE_INFO\",\"commandType\":\"TvToAppResult\",\"dataType\":\"data\","
      "\"pcCpu\":-1,\"pcDisk\":0,\"pcRam\":100}\n",
      HardwareReportText(failed));
}

class GatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!TestPc::Simulated()) GTEST_SKIP() << "needs drives of its own";
  }
  void AddDrive(char letter, const std::string& setting) {
    // The folder is what makes the letter appear as a drive; the setting supplies its type, total
    // bytes and free bytes.
    std::filesystem::create_directories(platform::files::NativePath(std::string(1, letter) + ":\\"));
    if (!setting.empty()) pc.SetSetting(std::string("drive.") + letter, setting);
  }
  TestPc pc;
};

TEST_F(GatherTest, CountsEveryListedDriveWhateverItsType) {
  AddDrive('C', "fixed 107374182400 32212254720");
  AddDrive('D', "fixed 429496729600 182536110080");
  // This drive has no sizes, yet it must still be listed, only marked as not measured.
  AddDrive('E', "cdrom none");
  AddDrive('N', "remote 1073741824 0");
  const HardwareFigures figures = GatherHardwareFigures();
  // This has to be an ASSERT, as the loop below indexes four entries.
  ASSERT_EQ(4u, figures.drives.size());
  const char* roots[] = {"C:\\", "D:\\", "E:\\", "N:\\"};
  const bool measured[] = {true, true, false, true};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(roots[i]);
    EXPECT_EQ(roots[i], figures.drives[i].root);
    EXPECT_EQ(measured[i], figures.drives[i].measured);
  }
  EXPECT_EQ(429496729600ull, figures.drives[1].totalBytes);
  EXPECT_EQ(182536110080ull, figures.drives[1].freeBytesToCaller);
  // T = 102,400 + 409,600 + 1,024; F = 30,720 + 174,080: 60.09 %.
  EXPECT_EQ(60u, DiskUsePercent(figures.drives));
  // The host's own processor and memory.
  ASSERT_TRUE(figures.cpuBefore.has_value());
  ASSERT_TRUE(figures.cpuAfter.has_value());
  const int cpu = CpuUsePercent(figures.cpuBefore, figures.cpuAfter);
  // The host's load varies, so only the range is checked. It also rules out -1, so some time must
  // have passed between the two readings.
  EXPECT_GE(cpu, 0);
  EXPECT_LE(cpu, 100);
  EXPECT_GT(figures.memoryLoad, 0u);
  EXPECT_LE(figures.memoryLoad, 100u);
}

TEST_F(GatherTest, TenDriveLettersCountNone) {
  // C to L are ten roots, one more than the list can hold, so gathering returns no drives although
  // each has a valid size.
  for (char letter = 'C'; letter < 'C' + 10; ++letter) AddDrive(letter, "fixed 107374182400 0");
  EXPECT_TRUE(GatherHardwareFigures().drives.empty());
}

}  // namespace
