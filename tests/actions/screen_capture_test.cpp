// Screenshots onto the first removable drive: which drive, the folder and
// file name, the picture written (its size and, on a real X11 screen, its
// pixels), and every fault a stick can show, logged and survived.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "actions/screen_capture.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/held_file.h"
#include "support/jpeg_size.h"
#include "support/test_pc.h"
#include "support/x_screen.h"

namespace {

namespace fs = std::filesystem;
using platform::drives::DriveType;
using testing_support::CapturedLog;
using testing_support::JpegSize;
using testing_support::TestPc;

// The chooser gets its roots and a type query as arguments, so these cases need no drives and run
// on any machine.
TEST(ScreenshotDriveTest, TheFirstRemovableDriveThatIsNoFloppy) {
  struct Case {
    const char* what;
    // Kept as a list because the order decides: with E: and F: both removable, the earlier E:
    // wins.
    std::vector<std::pair<std::string, DriveType>> drives;
    std::string expected;
  };
  // Drive letters A and B are passed over in either case of letter, even when nothing else is
  // removable. The type alone decides for the rest, so a USB disk that reports itself as fixed is
  // not chosen, and an empty result means that no drive qualifies.
  const Case cases[] = {
      {"fixed C, removable E and F",
       {{"C:\\", DriveType::Fixed}, {"E:\\", DriveType::Removable}, {"F:\\", DriveType::Removable}},
       "E:\\"},
      {"only A removable", {{"A:\\", DriveType::Removable}, {"C:\\", DriveType::Fixed}}, ""},
      {"A and B removable, then G",
       {{"A:\\", DriveType::Removable}, {"B:\\", DriveType::Removable}, {"C:\\", DriveType::Fixed},
        {"G:\\", DriveType::Removable}},
       "G:\\"},
      {"lower-case floppy root", {{"a:\\", DriveType::Removable}}, ""},
      {"a USB disk reported as fixed", {{"C:\\", DriveType::Fixed}, {"E:\\", DriveType::Fixed}}, ""},
      {"optical and network drives", {{"D:\\", DriveType::CdRom}, {"N:\\", DriveType::Remote}}, ""},
      {"no drives", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> roots;
    std::map<std::string, DriveType> types;
    for (const auto& d : c.drives) {
      roots.push_back(d.first);
      types[d.first] = d.second;
    }
    // The lookup with at() throws for a root that is not in the list, so the chooser may ask only
    // about the roots it was given.
    EXPECT_EQ(c.expected, actions::ChooseRemovableDrive(roots, [&](const std::string& r) { return types.at(r); }));
  }
}

// Puts the only removable drive in position 27, behind 26 fixed ones. The search has to give up
// before reaching it, and the counter shows that the type was asked exactly 26 times.
TEST(ScreenshotDriveTest, AtMost26EntriesAreLookedAt) {
  std::vector<std::string> roots(26, "C:\\");
  roots.push_back("E:\\");
  int asked = 0;
  auto typeOf = [&](const std::string& r) {
    ++asked;
    return r == "E:\\" ? DriveType::Removable : DriveType::Fixed;
  };
  EXPECT_EQ("", actions::ChooseRemovableDrive(roots, typeOf));
  EXPECT_EQ(26, asked);
}

TEST(ScreenshotNameTest, FolderAndTimeStamp) {
  struct Case {
    // Year, month, day, hour, minute and second go into the name in this order; the seventh value
    // does not appear in it.
    platform::clock::LocalTime at;
    std::string expected;
  };
  // Single digits are padded to two, so 7:08:09 on 6 May becomes 05-06-07-08-09 and names sort by
  // time.
  const Case cases[] = {
      {{2024, 5, 6, 7, 8, 9, 1}, "E:\\ScreenShots\\2024-05-06-07-08-09.jpg"},
      {{2025, 12, 31, 23, 59, 59, 3}, "E:\\ScreenShots\\2025-12-31-23-59-59.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, actions::ScreenshotFileName(actions::ScreenshotFolder("E:\\"), c.at));
  }
}

// A simulated PC with a removable drive E: and a small simulated screen.
class SimulatedCaptureTest : public ::testing::Test {
 protected:
  // The skip returns before the folder is made. Otherwise the host folder behind drive E: must
  // exist before a test uses the drive, and the small screen of 320 x 200 is the size the picture
  // is checked against.
  void SetUp() override {
    if (!TestPc::Simulated()) GTEST_SKIP() << "needs drives of its own";
    fs::create_directories(Host("E"));
    pc.SetSetting("display.width", "320");
    pc.SetSetting("display.height", "200");
  }
  // Maps a path on the simulated drives to the host's file system, so "E/ScreenShots" is the
  // folder the code under test knows as E:\ScreenShots. VARNEL_PC_ROOT must be set by then,
  // because a std::string cannot be built from a null pointer.
  std::string Host(const std::string& rest) { return std::string(std::getenv("VARNEL_PC_ROOT")) + "/drives/" + rest; }
  // Passing the error code makes a missing folder give an empty list instead of an exception.
  std::vector<std::string> Pictures() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Host("E/ScreenShots"), ec)) out.push_back(e.path().string());
    return out;
  }

  // Declared before noDisplay, so it is built first and destroyed last.
  TestPc pc;
  testing_support::NoDisplay noDisplay;
};

// Follows the two steps a caller takes: MakeScreenshotPath picks the drive, makes the folder and
// names the file without logging, then CaptureScreenshot writes the picture and logs where it
// went.
TEST_F(SimulatedCaptureTest, APictureOfTheSimulatedScreenLandsInTheFolderItMakes) {
  pc.SetSetting("drive.E", "removable 8000000000 7999000000");
  const fs::path before = fs::current_path();
  CapturedLog log;
  const std::string path = actions::MakeScreenshotPath();
  // Position 0 makes this a test for a prefix, and it also ensures that the path is long enough
  // for the substr below.
  ASSERT_EQ(0u, path.find("E:\\ScreenShots\\")) << path;
  EXPECT_EQ(std::string(".jpg"), path.substr(path.size() - 4));
  // The folder is there before any picture is taken, so making it belongs to the path step.
  EXPECT_TRUE(fs::is_directory(Host("E/ScreenShots")));
  EXPECT_EQ(before, fs::current_path()) << "the folder test leaves the current directory alone";
  EXPECT_TRUE(log.Messages().empty());

  ASSERT_TRUE(actions::CaptureScreenshot(path));
  EXPECT_EQ(std::vector<std::string>{"[截屏保存到：]: " + path}, log.Messages());
  // The path is in Windows form; NativePath turns it into one the test can open on the host.
  const auto size = testing_support::ReadJpegSize(testing_support::ReadFileBytes(platform::files::NativePath(path)));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ((JpegSize{320, 200, 3}), *size);
  EXPECT_EQ(before, fs::current_path());
}

TEST_F(SimulatedCaptureTest, AnExistingFolderIsUsedAsItIs) {
  pc.SetSetting("drive.E", "removable");
  fs::create_directories(Host("E/ScreenShots"));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // capture runs.
  std::ofstream(Host("E/ScreenShots/older.jpg")) << "kept";
  const std::string path = actions::MakeScreenshotPath();
  ASSERT_TRUE(actions::CaptureScreenshot(path));
  // The older file and the new picture make two; a folder that had been emptied or made afresh
  // would hold one.
  EXPECT_EQ(2u, Pictures().size());
  std::ifstream older(Host("E/ScreenShots/older.jpg"));
  std::string text;
  older >> text;
  EXPECT_EQ("kept", text);
}

// An empty path is the only sign the caller gets here: no folder appears and nothing is logged.
TEST_F(SimulatedCaptureTest, NoUsableDriveMeansNoPathAndNothingTouched) {
  struct Case {
    const char* what;
    const char* eType;  // the setting of E:
    bool floppyA;       // a removable A: too
  };
  const Case cases[] = {
      {"E: is fixed", "fixed", false},
      {"only A: is removable", "fixed", true},
      {"E: is an optical drive", "cdrom none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pc.SetSetting("drive.E", c.eType);
    if (c.floppyA) {
      fs::create_directories(Host("A"));
      // The rows share one PC, so A: stays removable for the optical-drive row as well, and must
      // be passed over there too.
      pc.SetSetting("drive.A", "removable");
    }
    CapturedLog log;
    EXPECT_EQ("", actions::FindRemovableDrive());
    EXPECT_EQ("", actions::MakeScreenshotPath());
    EXPECT_FALSE(fs::exists(Host("E/ScreenShots")));
    EXPECT_FALSE(fs::exists(Host("A/ScreenShots")));
    EXPECT_TRUE(log.Messages().empty());
  }
}

// Faults of a stick that is there: the path is made, the save fails, the
// failure and the usual line are logged, and the caller learns it.
TEST_F(SimulatedCaptureTest, FaultsOfTheStickAreLoggedAndReported) {
  struct Case {
    const char* what;
    const char* setting;
    bool targetIsFolder;  // a folder already has the picture's name
    // Searched for as a part of the line. The last row gives only the "fopen: " prefix, since the
    // system's own wording follows it.
    const char* cause;    // in the failure line
  };
  // The first two faults lie in the drive and are reported with a Windows error number and text.
  // The third needs a healthy drive, and comes from a folder that occupies the name of the file to
  // be opened.
  const Case cases[] = {
      {"no medium", "removable none", false, "(21) The device is not ready."},
      {"write-protected", "removable 8000000000 7999000000 read-only", false, "(19) The media is write protected."},
      {"the file cannot be written", "removable", true, "fopen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the former row left, so that a file found later can only come from this one.
    fs::remove_all(Host("E/ScreenShots"));
    pc.SetSetting("drive.E", c.setting);
    CapturedLog log;
    const std::string path = actions::MakeScreenshotPath();
    // Even without a medium a path comes back; the fault shows only when the picture is saved.
    ASSERT_EQ(0u, path.find("E:\\ScreenShots\\")) << path;
    if (c.targetIsFolder) fs::create_directories(platform::files::NativePath(path));
    EXPECT_FALSE(actions::CaptureScreenshot(path));
    const auto messages = log.Messages();
    // Stops before the two messages are indexed. The failure must come first, followed by the
    // usual line with the path.
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0u, messages[0].find("CaptureScreenshot " + path + " failed: ")) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find(c.cause)) << messages[0];
    EXPECT_EQ("[截屏保存到：]: " + path, messages[1]);
    // In the folder case something does exist under that name, put there by the test itself, so
    // only the other rows can demand that nothing is left behind.
    if (!c.targetIsFolder) {
      EXPECT_FALSE(fs::exists(platform::files::NativePath(path)));
    }
  }
}

// The real X11 screen: the picture shows what is on it, at its size.
TEST(X11CaptureTest, ThePictureShowsTheScreensPixels) {
  if (!TestPc::Simulated() || !testing_support::XScreen::Available()) GTEST_SKIP() << "needs Xvfb";
  TestPc pc;
  fs::create_directories(std::string(std::getenv("VARNEL_PC_ROOT")) + "/drives/E");
  pc.SetSetting("drive.E", "removable");
  testing_support::XScreen screen(640, 480);
  ASSERT_TRUE(screen.Started());
  // Paints the whole screen blue, then the top left quarter red. The order matters, as the full
  // fill would cover the rectangle.
  ASSERT_TRUE(screen.Fill(0, 0, 255));
  ASSERT_TRUE(screen.FillRect(0, 0, 320, 240, 255, 0, 0));
  const std::string path = actions::MakeScreenshotPath();
  ASSERT_TRUE(actions::CaptureScreenshot(path));
  auto picture = testing_support::DecodeJpegFile(platform::files::NativePath(path));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(640, picture->width);
  EXPECT_EQ(480, picture->height);
  struct Probe {
    int x, y, r, g, b;
  };
  // One point lies in the red quarter, one to its right, one below it, and one is the last pixel
  // of the screen. Together they would show a mirrored or upside-down picture, swapped red and
  // blue, or a cut edge.
  for (const Probe& p : {Probe{100, 100, 255, 0, 0}, Probe{500, 100, 0, 0, 255}, Probe{100, 400, 0, 0, 255},
                         Probe{639, 479, 0, 0, 255}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    const std::uint8_t* px = picture->At(p.x, p.y);
    // JPEG is lossy, so a channel may be off by 12: for an expected 255 a value of 243 still
    // passes.
    EXPECT_NEAR(p.r, px[0], 12);
    EXPECT_NEAR(p.g, px[1], 12);
    EXPECT_NEAR(p.b, px[2], 12);
  }
}

// The Windows build under Wine, set up by tests/wine/screen_capture_test.sh:
// a drive Wine reports as removable (VARNEL_TEST_REMOVABLE_ROOT, e.g. "E:\")
// and a desktop of a known size (VARNEL_TEST_SCREEN_SIZE, e.g. "1280x720").
TEST(RemovableDriveCaptureTest, APictureOfTheDesktopLandsOnTheRemovableDrive) {
  const char* root = std::getenv("VARNEL_TEST_REMOVABLE_ROOT");
  const char* size = std::getenv("VARNEL_TEST_SCREEN_SIZE");
  if (root == nullptr || size == nullptr) GTEST_SKIP() << "run by tests/wine/screen_capture_test.sh";
  int width = 0;
  int height = 0;
  // Both numbers must be read; with fewer than two the sizes compared at the end would be 0.
  ASSERT_EQ(2, std::sscanf(size, "%dx%d", &width, &height));
  EXPECT_EQ(root, actions::FindRemovableDrive());
  CapturedLog log;
  // Started before the path is made, so the first figure covers the drive search and the folder as
  // well as the capture.
  const auto start = std::chrono::steady_clock::now();
  const std::string path = actions::MakeScreenshotPath();
  ASSERT_EQ(0u, path.find(std::string(root) + "ScreenShots\\")) << path;
  ASSERT_TRUE(actions::CaptureScreenshot(path)) << ::testing::PrintToString(log.Messages());
  const auto first = std::chrono::steady_clock::now();
  // Again onto the same name, as two requests within one second do: the
  // file is replaced; the second time shows the cost without loading GDI+.
  ASSERT_TRUE(actions::CaptureScreenshot(path));
  const auto second = std::chrono::steady_clock::now();
  std::printf("capture of %dx%d, path made to file closed: first %.1f ms, again %.1f ms\n", width, height,
              std::chrono::duration<double, std::milli>(first - start).count(),
              std::chrono::duration<double, std::milli>(second - first).count());
  // Two captures give two equal lines and no failure line, which shows that replacing the file
  // raised no error.
  EXPECT_EQ((std::vector<std::string>{"[截屏保存到：]: " + path, "[截屏保存到：]: " + path}), log.Messages());
  const auto jpeg = testing_support::ReadJpegSize(testing_support::ReadFileBytes(path));
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(width, jpeg->width);
  EXPECT_EQ(height, jpeg->height);
}

// A save that fails over the picture of a capture earlier in the same
// second leaves that picture: the failed call did not create the file, so it
// does not remove it (set up as the test above).
TEST(RemovableDriveCaptureTest, AFailedSaveLeavesAPictureItDidNotCreate) {
  const char* root = std::getenv("VARNEL_TEST_REMOVABLE_ROOT");
  if (root == nullptr || std::getenv("VARNEL_TEST_SCREEN_SIZE") == nullptr)
    GTEST_SKIP() << "run by tests/wine/screen_capture_test.sh";
  const std::string made = actions::MakeScreenshotPath();
  ASSERT_EQ(0u, made.find(std::string(root) + "ScreenShots\\")) << made;
  // A name of its own beside the stamped one, removed at the end: the script
  // counts the capture test's picture alone, and the two tests may run in
  // different seconds.
  const std::string path = made.substr(0, made.size() - 4) + "-held.jpg";
  ASSERT_TRUE(actions::CaptureScreenshot(path));
  const auto good = testing_support::ReadFileBytes(path);
  ASSERT_TRUE(testing_support::ReadJpegSize(good).has_value());
  {
    // Readable and deletable by others, not writable: the save fails.
    testing_support::HeldFile held(path);
    ASSERT_TRUE(held.Held());
    CapturedLog log;
    EXPECT_FALSE(actions::CaptureScreenshot(path));
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_NE(std::string::npos, log.Messages()[0].find("GdipSaveImageToFile")) << log.Messages()[0];
  }
  // A removal would take effect once the last handle closed, which is now.
  EXPECT_TRUE(platform::files::Exists(path));
  EXPECT_EQ(good, testing_support::ReadFileBytes(path));
  platform::files::RemoveFile(path);
}

}  // namespace
