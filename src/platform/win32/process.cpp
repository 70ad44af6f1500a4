// Processes on Windows: Tool Help snapshots, OpenProcess/TerminateProcess, and
// the forced tree kill that the command interpreter carries out.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "platform/shell.h"
#include "platform/text.h"
#include "platform/win32/win_error.h"

namespace platform::process {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
// Holds only valid handles: callers test for NULL or INVALID_HANDLE_VALUE first.
using HandlePtr = std::unique_ptr<void, HandleCloser>;

std::string AnsiName(const wchar_t* name) {
  return text::WideToAnsi(std::u16string(name, name + std::wcslen(name)));
}

}  // namespace

core::Result<std::vector<ProcessEntry>> Snapshot() {
  HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) return win32::LastError("CreateToolhelp32Snapshot");
  HandlePtr snap(raw);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snap.get(), &entry)) return win32::LastError("Process32FirstW");
  std::vector<ProcessEntry> entries;
  // Windows lists the idle process (pid 0) first and callers skip that entry.
  // Wine's snapshot has no idle process and begins with the caller itself,
  // which would then be skipped in its place; so the entry is supplied.
  if (entry.th32ProcessID != 0) entries.push_back(ProcessEntry{0, 0, "[System Process]"});
  do {
    ProcessEntry e;
    e.pid = entry.th32ProcessID;
    e.parentPid = entry.th32ParentProcessID;
    e.exeName = AnsiName(entry.szExeFile);
    entries.push_back(std::move(e));
  } while (Process32NextW(snap.get(), &entry));
  return entries;
}

TerminateOutcome Terminate(std::uint32_t pid, std::uint32_t exitCode) {
  HANDLE raw = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (raw == nullptr) return TerminateOutcome::OpenFailed;
  HandlePtr process(raw);
  if (!TerminateProcess(process.get(), exitCode)) return TerminateOutcome::TerminateFailed;
  // TerminateProcess only starts the ending; a snapshot taken at once can
  // still list the process. Bounded, so a stuck process cannot hold us.
  WaitForSingleObject(process.get(), 1000);
  return TerminateOutcome::Terminated;
}

core::Result<void> ForceKillTree(std::uint32_t pid) {
  char command[128];
  std::snprintf(command, sizeof command, "taskkill /F /PID %d /T", static_cast<int>(pid));
  return shell::Open("cmd.exe", "open", std::string("/c ") + command, "", shell::WindowMode::Hidden);
}

core::Result<std::string> OwnExecutablePath() {
  char buf[260];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n == 0) return win32::LastError("GetModuleFileNameA");
  // A path that fills the buffer was cut off (and, before Vista, not terminated).
  if (n >= sizeof buf) {
    return core::MakeOsError("GetModuleFileNameA", ERROR_INSUFFICIENT_BUFFER,
                             win32::ErrorText(ERROR_INSUFFICIENT_BUFFER));
  }
  return std::string(buf, n);
}

std::uint32_t CurrentPid() { return GetCurrentProcessId(); }

void ExitNow(std::uint32_t exitCode) { ::ExitProcess(exitCode); }

}  // namespace platform::process
