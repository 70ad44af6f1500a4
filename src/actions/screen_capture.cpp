// Screenshots onto the first removable drive.
#include "actions/screen_capture.h"

#include <cstdio>

#include "core/log.h"
#include "platform/files.h"
#include "platform/screen.h"

namespace actions {

namespace {

constexpr std::size_t kMaxDrives = 26;

bool IsFloppyRoot(const std::string& root) {
  return root.size() >= 2 && root[1] == ':' && (root[0] == 'A' || root[0] == 'a' || root[0] == 'B' || root[0] == 'b');
}

}  // namespace

std::string ChooseRemovableDrive(const std::vector<std::string>& roots,
                                 const std::function<platform::drives::DriveType(const std::string&)>& typeOf) {
  const std::size_t count = roots.size() < kMaxDrives ? roots.size() : kMaxDrives;
  for (std::size_t i = 0; i < count; ++i) {
    if (typeOf(roots[i]) == platform::drives::DriveType::Removable && !IsFloppyRoot(roots[i])) return roots[i];
  }
  return {};
}

std::string ScreenshotFolder(const std::string& root) { return root + "ScreenShots"; }

std::string ScreenshotFileName(const std::string& folder, const platform::clock::LocalTime& at) {
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d", at.year, at.month, at.day, at.hour, at.minute,
                at.second);
  return folder + "\\" + stamp + ".jpg";
}

std::string FindRemovableDrive() {
  auto roots = platform::drives::LogicalDriveRoots();
  if (!roots) return {};
  return ChooseRemovableDrive(roots.value(), platform::drives::DriveTypeOf);
}

std::string MakeScreenshotPath() {
  const std::string root = FindRemovableDrive();
  if (root.empty()) return {};
  const platform::clock::LocalTime now = platform::clock::Now();
  const std::string folder = ScreenshotFolder(root);
  // The folder's attributes tell whether it is there; entering it as the
  // current directory would move the process's relative paths onto the stick.
  auto attributes = platform::files::GetAttributes(folder);
  if (!attributes || !attributes.value().directory) {
    // A failure shows when the picture is saved, which is where it is logged.
    (void)platform::files::MakeDirectory(folder);
  }
  return ScreenshotFileName(folder, now);
}

bool CaptureScreenshot(const std::string& path) {
  auto captured = platform::screen::CaptureToJpeg(path);
  if (!captured) core::WriteLog("CaptureScreenshot %s failed: %s", path.c_str(), captured.error().Describe().c_str());
  core::WriteTaggedLog("截屏保存到：", path.c_str());
  return captured.ok();
}

}  // namespace actions
