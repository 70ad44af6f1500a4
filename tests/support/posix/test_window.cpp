// Simulated windows: lines of <root>/windows.conf, added in front of the
// others as a newly made window comes to the front.
#include "support/test_window.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

// Read at each call, so windows follow the TestPc that lives now. The fallback is relative to the
// working directory.
std::string Root() {
  const char* env = std::getenv("VARNEL_PC_ROOT");
  return env != nullptr ? env : "varnel-pc";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TestWindow::TestWindow(bool visible, platform::desktop_windows::WindowId owner,
                       platform::desktop_windows::Rect rect) {
  static std::atomic<platform::desktop_windows::WindowId> next{0x10000};
  // Ids are unique within the process and never reused: 65536, then 65552, and so on.
  id_ = next.fetch_add(0x10);
  std::string path = Root() + "/windows.conf";
  // Must be read before the next line opens the file, which empties it.
  std::string old = ReadAll(path);
  std::ofstream out(path, std::ios::trunc);
  out << id_ << ' ' << ::getpid() << ' ' << (visible ? 1 : 0) << ' ' << owner << ' ' << rect.left << ' '
      << rect.top << ' ' << rect.right << ' ' << rect.bottom << '\n'
      << old;
}

TestWindow::~TestWindow() {
  std::string path = Root() + "/windows.conf";
  std::istringstream in(ReadAll(path));
  std::string kept;
  // The space ends the id, so removing 65536 does not also remove 655360.
  std::string prefix = std::to_string(id_) + ' ';
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) kept += line + '\n';
  }
  std::ofstream(path, std::ios::trunc) << kept;
}

std::vector<std::string> TestWindow::Actions() const {
  std::vector<std::string> actions;
  std::ifstream in(Root() + "/windows.log");
  // The tab marks where the id starts, so a line for window 165536 does not match 65536. The tab
  // and id are cut off, leaving the action text.
  std::string suffix = "\t" + std::to_string(id_);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      actions.push_back(line.substr(0, line.size() - suffix.size()));
    }
  }
  return actions;
}

}  // namespace testing_support
