// The clean-up command.
#include "commands/clear_system_file_command.h"

#include <exception>
#include <thread>

#include "core/log.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace commands {

namespace {

constexpr std::size_t kMaxDirectory = 260;

void RunCleanBatch() {
  try {
    core::WriteLog("%s", "Execute  ClearSystemFileCommand clean .....");
    // By name, so that the shell resolves it against the current directory.
    // A start that fails leaves nothing to wait for.
    platform::shell::RunAndWait(kCleanBatchFile, "", "", "", platform::shell::WindowMode::Hidden);
    core::WriteLog("%s", "Execute  ClearSystemFileCommand end");
  } catch (const std::exception& e) {
    core::WriteLog("ClearSystemFileCommand thread: %s", e.what());
  }
}

}  // namespace

std::string CleanBatchPath() {
  // In the ANSI code page, as the existence test takes it: the standard
  // library's current_path gives UTF-8 under mingw, which names no file in a
  // folder such as C:\教室.
  auto directory = platform::files::CurrentDirectory();
  if (!directory || directory.value().empty() || directory.value().size() > kMaxDirectory) return {};
  return directory.value() + "\\" + kCleanBatchFile;
}

void ClearSystemFileCommand::Execute(std::string) {
  core::WriteLog("%s", "Execute  ClearSystemFileCommand start");
  const std::string path = CleanBatchPath();
  bool found = false;
  if (!path.empty()) {
    auto attributes = platform::files::GetAttributes(path);
    found = attributes && !attributes.value().directory;
  }
  if (!found) {
    core::WriteLog("%s", "Error !!! Execute  ClearSystemFileCommand , bat file not exist");
    return;
  }
  // The batch file may run for long; the thread is not kept.
  std::thread(RunCleanBatch).detach();
}

}  // namespace commands
