// Starting programs through the Windows shell (ShellExecuteA).
#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/win_error.h"

namespace platform::shell {
namespace {

int ShowCommand(WindowMode mode) {
  switch (mode) {
    case WindowMode::Hidden: return SW_HIDE;
    case WindowMode::Maximized: return SW_SHOWMAXIMIZED;
    case WindowMode::Shown: return SW_SHOW;
    case WindowMode::Normal: break;
  }
  return SW_SHOWNORMAL;
}

// An empty verb, parameter list or directory means "none, use the default",
// which ShellExecuteA spells as NULL.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

core::Result<void> Open(const std::string& file, const std::string& verb,
                        const std::string& parameters, const std::string& directory,
                        WindowMode mode) {
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(
      nullptr, OrNull(verb), file.c_str(), OrNull(parameters), OrNull(directory),
      ShowCommand(mode)));
  if (result <= 32) return win32::ShellExecuteError(result);
  return core::Ok();
}

core::Result<void> RunAndWait(const std::string& file, const std::string& verb,
                              const std::string& parameters, const std::string& directory,
                              WindowMode mode) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = OrNull(verb);
  info.lpFile = file.c_str();
  info.lpParameters = OrNull(parameters);
  info.lpDirectory = OrNull(directory);
  info.nShow = ShowCommand(mode);
  if (!ShellExecuteExA(&info)) {
    return win32::LastError("ShellExecuteExA");
  }
  // The shell gives no process for a start it handed to a running program
  // (DDE and the like); there is then nothing to wait for.
  if (info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return core::Ok();
}

}  // namespace platform::shell
