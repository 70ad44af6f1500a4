// The Windows test machine: the real one, with a scratch folder under %TEMP%.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/log.h"
#include "platform/files.h"
#include "support/test_pc.h"

namespace testing_support {

namespace fs = std::filesystem;

TestPc::TestPc() {
  // The random number in the folder's name keeps test processes that run at the same time, and
  // leftovers of earlier runs, apart.
  std::random_device rd;
  auto temp = platform::files::KnownFolderPath(platform::files::KnownFolder::Temp);
  std::string base = core::WideToAnsi(temp.value().c_str());
  // Adds the separator only if it is missing, so "C:\Temp" and "C:\Temp\" lead to the same kind of
  // path.
  if (!base.empty() && base.back() != '\\') base += '\\';
  scratch_ = base + "varnel-test-" + std::to_string(rd()) + "\\";
  fs::create_directories(scratch_);
}

TestPc::~TestPc() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do. A file still in use may therefore stay behind unnoticed.
  std::error_code ec;
  fs::remove_all(scratch_, ec);
}

bool TestPc::Simulated() { return false; }

void TestPc::SetSetting(const std::string&, const std::string&) {}

std::vector<std::string> TestPc::Launches() const {
  ADD_FAILURE() << "Windows keeps no launch record: check TestPc::Simulated() first";
  return {};
}

void TestPc::ClearLaunches() {}

}  // namespace testing_support
