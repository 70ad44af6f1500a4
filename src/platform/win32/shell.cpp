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

base::Result<void> Open(const std::string& file, const std::string& verb,
                        const std::string& parameters, const std::string& directory,
                        WindowMode mode) {
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(
      nullptr, OrNull(verb), file.c_str(), OrNull(parameters), OrNull(directory),
      ShowCommand(mode)));
  if (result <= 32) return win32::ShellExecuteError(result);
  return base::Ok();
}

base::Result<void> RunAndWait(const std::string& file, const std::string& verb,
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
  return base::Ok();
}

base::Result<void> RunNative(const std::string& commandLine, WindowMode mode) {
  // Looked up at run time: 64-bit-only systems' kernel32 may lack them, and
  // in a 64-bit process they fail harmlessly (there is nothing to redirect).
  HMODULE kernel = GetModuleHandleA("kernel32");
  using DisableFn = BOOL(WINAPI*)(PVOID*);
  using RevertFn = BOOL(WINAPI*)(PVOID);
  FARPROC disableProc = kernel ? GetProcAddress(kernel, "Wow64DisableWow64FsRedirection") : nullptr;
  FARPROC revertProc = kernel ? GetProcAddress(kernel, "Wow64RevertWow64FsRedirection") : nullptr;
  PVOID old = nullptr;
  BOOL disabled = FALSE;
  if (disableProc != nullptr) {
    disabled = reinterpret_cast<DisableFn>(reinterpret_cast<void (*)()>(disableProc))(&old);
  }
  const UINT started = WinExec(commandLine.c_str(), static_cast<UINT>(ShowCommand(mode)));
  if (disabled && revertProc != nullptr) reinterpret_cast<RevertFn>(reinterpret_cast<void (*)()>(revertProc))(old);
  // WinExec returns its error (a Win32 code below 32) instead of setting one.
  if (started <= 31) return base::MakeOsError("WinExec", started, win32::ErrorText(started));
  return base::Ok();
}

}  // namespace platform::shell
