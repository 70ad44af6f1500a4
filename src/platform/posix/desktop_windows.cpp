// Top-level windows of the simulated PC: <root>/windows.conf lists them front
// to back; restoring and raising are recorded in <root>/windows.log.
#include "platform/desktop_windows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/posix/names.h"
#include "platform/posix/pc_root.h"

namespace platform::desktop_windows {

namespace {

struct SimWindow {
  WindowInfo info;
  Rect rect;
};

// "id pid visible owner left top right bottom"; anything else is no window.
std::optional<SimWindow> ParseLine(const std::string& line) {
  std::istringstream in(line);
  SimWindow w;
  unsigned long long id = 0, owner = 0;
  unsigned long pid = 0;
  int visible = 0;
  if (!(in >> id >> pid >> visible >> owner >> w.rect.left >> w.rect.top >> w.rect.right >> w.rect.bottom)) {
    return std::nullopt;
  }
  if (id == 0) return std::nullopt;
  w.info.id = static_cast<WindowId>(id);
  w.info.pid = static_cast<std::uint32_t>(pid);
  w.info.visible = visible != 0;
  w.info.owner = static_cast<WindowId>(owner);
  return w;
}

std::vector<SimWindow> ReadWindows() {
  std::vector<SimWindow> windows;
  std::ifstream in(posix::PcRoot() + "/windows.conf");
  for (std::string line; std::getline(in, line);) {
    auto t = posix::Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (auto w = ParseLine(t)) windows.push_back(*w);
  }
  return windows;
}

std::optional<SimWindow> FindWindow(WindowId window) {
  for (const auto& w : ReadWindows()) {
    if (w.info.id == window) return w;
  }
  return std::nullopt;
}

// Windows' error 1400 for a handle that names no window.
base::Error NoSuchWindow(const std::string& operation) {
  return base::MakeOsError(operation, 1400, "Invalid window handle.");
}

base::Result<void> Record(const char* operation, const char* action, WindowId window) {
  if (!FindWindow(window)) return NoSuchWindow(operation);
  std::string line = std::string(action) + "\t" + std::to_string(window) + "\n";
  int fd = ::open((posix::PcRoot() + "/windows.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return posix::ErrnoError(operation, errno);
  // One write with O_APPEND keeps lines whole.
  ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) return posix::ErrnoError(operation, errno);
  return {};
}

}  // namespace

base::Result<std::vector<WindowInfo>> TopLevelWindows() {
  std::vector<WindowInfo> list;
  for (const auto& w : ReadWindows()) list.push_back(w.info);
  return list;
}

base::Result<Rect> WindowRect(WindowId window) {
  auto w = FindWindow(window);
  if (!w) return NoSuchWindow("GetWindowRect");
  return w->rect;
}

base::Result<void> Restore(WindowId window) { return Record("ShowWindow", "restore", window); }

base::Result<void> MakeTopmost(WindowId window) { return Record("SetWindowPos", "topmost", window); }

}  // namespace platform::desktop_windows
