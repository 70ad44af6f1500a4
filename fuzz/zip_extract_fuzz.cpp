// Arbitrary bytes as the update's ZIP package, unpacked into a scratch folder
// of a scratch simulated PC. Whatever the archive holds, nothing may be
// written outside the target folder: every file of the machine's drives is
// checked after each input (the simulated PC's own state beside them, such as
// its registry's lock file, is not the archive's doing).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/update_archive.h"
#include "fuzz_machine.h"
#include "platform/files.h"

namespace {

constexpr const char* kFolder = "C:\\fuzz-zip";
constexpr const char* kArchive = "C:\\fuzz-zip\\package.zip";
constexpr const char* kTarget = "C:\\fuzz-zip\\UpdateFiles";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path root = fuzzing::ScratchMachine();
  fuzzing::ResetFolder(kFolder);
  {
    std::ofstream out(platform::files::NativePath(kArchive), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  commands::ExtractZip(kArchive, kTarget);

  const fs::path target = fs::path(platform::files::NativePath(kTarget)).lexically_normal();
  const fs::path archive = fs::path(platform::files::NativePath(kArchive)).lexically_normal();
  std::error_code error;
  for (fs::recursive_directory_iterator it(root / "drives", fs::directory_options::none, error), end; it != end;
       it.increment(error)) {
    if (error) break;
    const fs::path p = it->path().lexically_normal();
    if (it->is_directory() && !it->is_symlink()) continue;
    if (p == archive) continue;
    const auto rel = p.lexically_relative(target);
    if (rel.empty() || *rel.begin() == "..") std::abort();  // a file outside the target folder
  }
  return 0;
}
