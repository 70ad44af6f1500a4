// The Linux test machine: a fresh simulated PC per fixture.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/files.h"
#include "support/test_pc.h"

namespace testing_support {

namespace fs = std::filesystem;

// The random name gives each fixture a PC of its own. VARNEL_PC_ROOT is process-wide and unset by
// the destructor, so two TestPc objects must not overlap.
TestPc::TestPc() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path() / ("varnel-pc-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(base / "drives" / "C" / "ProgramData");
  fs::create_directories(base / "drives" / "C" / "Windows" / "Temp");
  fs::create_directories(base / "registry");
  root_ = base.string();
  ::setenv("VARNEL_PC_ROOT", root_.c_str(), 1);
  scratch_ = "C:\\Windows\\Temp\\scratch\\";
  fs::create_directories(platform::files::NativePath(scratch_));
}

TestPc::~TestPc() {
  // With an error code the removal does not throw, which a destructor must not do.
  std::error_code ec;
  fs::remove_all(root_, ec);
  ::unsetenv("VARNEL_PC_ROOT");
}

bool TestPc::Simulated() { return true; }

std::vector<std::string> TestPc::Launches() const {
  std::vector<std::string> lines;
  // If there is no log file, the loop reads nothing and the list is empty.
  std::ifstream in(root_ + "/shell.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void TestPc::ClearLaunches() {
  std::error_code ec;
  fs::remove(root_ + "/shell.log", ec);
}

void TestPc::SetSetting(const std::string& key, const std::string& value) {
  // Appends, so setting a key twice leaves both lines. The temporary stream closes at the end of
  // the statement, so the line is in the file on return.
  std::ofstream(root_ + "/pc.conf", std::ios::app) << key << " = " << value << "\n";
}

}  // namespace testing_support
