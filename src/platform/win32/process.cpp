// Processes on Windows: Tool Help snapshots, OpenProcess/TerminateProcess, and
// the forced tree kill that the command interpreter carries out.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "platform/clock.h"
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

base::Result<std::vector<ProcessEntry>> Snapshot() {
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

base::Result<void> ForceKillTree(std::uint32_t pid) {
  char command[128];
  std::snprintf(command, sizeof command, "taskkill /F /PID %d /T", static_cast<int>(pid));
  return shell::Open("cmd.exe", "open", std::string("/c ") + command, "", shell::WindowMode::Hidden);
}

base::Result<std::string> OwnExecutablePath() {
  char buf[260];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n == 0) return win32::LastError("GetModuleFileNameA");
  // A path that fills the buffer was cut off (and, before Vista, not terminated).
  if (n >= sizeof buf) {
    return base::MakeOsError("GetModuleFileNameA", ERROR_INSUFFICIENT_BUFFER,
                             win32::ErrorText(ERROR_INSUFFICIENT_BUFFER));
  }
  return std::string(buf, n);
}

std::uint32_t CurrentPid() { return GetCurrentProcessId(); }

void ExitNow(std::uint32_t exitCode) { ::ExitProcess(exitCode); }

int LogicalProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {

std::uint64_t FromFileTime(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

base::Result<CpuReading> ReadCpuTimes(std::uint32_t pid) {
  if (pid == 0) return base::MakeOsError("OpenProcess", ERROR_INVALID_PARAMETER, win32::ErrorText(ERROR_INVALID_PARAMETER));
  HANDLE raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (raw == nullptr) return win32::LastError("OpenProcess");
  HandlePtr process(raw);
  const std::uint64_t now = clock::MonotonicTime();
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) return win32::LastError("GetExitCodeProcess");
  if (exitCode != STILL_ACTIVE) {
    return base::MakeError(base::ErrorKind::NotSupported, "GetExitCodeProcess", "the process has ended");
  }
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) return win32::LastError("GetProcessTimes");
  return CpuReading{FromFileTime(kernel) + FromFileTime(user), now, FromFileTime(creation)};
}

base::Result<QueryHandle> QueryHandle::Open(std::uint32_t pid) {
  HANDLE raw = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (raw == nullptr) return win32::LastError("OpenProcess");
  return QueryHandle(reinterpret_cast<std::intptr_t>(raw));
}

QueryHandle::QueryHandle(QueryHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

QueryHandle& QueryHandle::operator=(QueryHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

QueryHandle::~QueryHandle() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Result<std::uint64_t> QueryHandle::WorkingSetBytes() const {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(reinterpret_cast<HANDLE>(handle_), &counters, sizeof counters)) {
    return win32::LastError("GetProcessMemoryInfo");
  }
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

base::Result<std::string> QueryHandle::MainModulePath() const {
  char buf[260] = {};
  const DWORD n = GetModuleFileNameExA(reinterpret_cast<HANDLE>(handle_), nullptr, buf, sizeof buf);
  if (n == 0) return win32::LastError("GetModuleFileNameExA");
  return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace platform::process
