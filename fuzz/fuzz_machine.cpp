#include "fuzz_machine.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/log.h"
#include "platform/files.h"

namespace fuzzing {

const std::string& ScratchMachine() {
  static const std::string root = [] {
    std::random_device random;
    const auto made = std::filesystem::temp_directory_path() /
                      ("varnel-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(made / "drives/C/ProgramData/hardware");
    setenv("VARNEL_PC_ROOT", made.c_str(), 1);
    core::DefaultLogger().SetSink([](const std::string&) {});
    return made.string();
  }();
  return root;
}

void ResetFolder(const std::string& windowsFolder) {
  const std::string host = platform::files::NativePath(windowsFolder);
  std::error_code ignored;
  std::filesystem::remove_all(host, ignored);
  std::filesystem::create_directories(host, ignored);
}

}  // namespace fuzzing
