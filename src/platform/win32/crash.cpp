// The error mode and the crash dumps of the Windows build.
//
// The dump is written by the faulting thread itself, from the process's
// top-level exception filter, which Windows calls for an exception that no
// frame of any thread handled. Only calls that take no lock of the C or C++
// runtime run there (the heap may be what broke): a fixed buffer for the
// name, CreateFileA, MiniDumpWriteDump. The notice (the log line) runs on a
// thread of its own with a bounded wait, since it may need a lock the
// faulting thread holds.
#include "platform/crash.h"

#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <exception>

namespace platform::crash {

static_assert(kFailCriticalErrors == SEM_FAILCRITICALERRORS && kNoOpenFileErrorBox == SEM_NOOPENFILEERRORBOX);

namespace {

char g_folder[MAX_PATH];
CrashNotice g_notice = nullptr;
char g_dumpPath[MAX_PATH + 40];
LONG g_crashing = 0;

HANDLE CreateDumpFile() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  for (int n = 1; n < 10; ++n) {
    char suffix[8] = "";
    if (n > 1) std::snprintf(suffix, sizeof suffix, "-%d", n);
    std::snprintf(g_dumpPath, sizeof g_dumpPath, "%scrash-%04u%02u%02u-%02u%02u%02u%s.dmp", g_folder, t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, suffix);
    HANDLE file = CreateFileA(g_dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  g_dumpPath[0] = '\0';
  return INVALID_HANDLE_VALUE;
}

DWORD WINAPI NoticeThread(LPVOID) {
  g_notice(g_dumpPath);
  return 0;
}

LONG WINAPI WriteDumpAndEnd(EXCEPTION_POINTERS* pointers) {
  // A second thread that faults meanwhile waits for the first to end the process.
  if (InterlockedExchange(&g_crashing, 1) != 0) Sleep(INFINITE);
  HANDLE file = CreateDumpFile();
  if (file != INVALID_HANDLE_VALUE) {
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = pointers;
    info.ClientPointers = FALSE;
    const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                           MiniDumpWithThreadInfo, &info, nullptr, nullptr);
    CloseHandle(file);
    if (!written) {
      DeleteFileA(g_dumpPath);
      g_dumpPath[0] = '\0';
    }
  }
  if (g_notice) {
    HANDLE thread = CreateThread(nullptr, 0, NoticeThread, nullptr, 0, nullptr);
    if (thread) {
      WaitForSingleObject(thread, kNoticeWaitMs);
      CloseHandle(thread);
    }
  }
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// std::terminate (an exception left a thread, a noexcept function threw):
// the same dump, of the thread that called it, as if it had faulted here.
[[noreturn]] void TerminateWithDump() {
  CONTEXT context;
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kTerminateExitCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
  EXCEPTION_POINTERS pointers = {&record, &context};
  WriteDumpAndEnd(&pointers);
  TerminateProcess(GetCurrentProcess(), kTerminateExitCode);
  for (;;) Sleep(INFINITE);
}

}  // namespace

std::uint32_t SetQuietErrorMode() {
  // SetErrorMode replaces the mode: keep what the process already had.
  const UINT old = GetErrorMode();
  SetErrorMode(old | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return GetErrorMode();
}

std::uint32_t ErrorMode() { return GetErrorMode(); }

void InstallCrashDumps(const std::string& folder, CrashNotice notice) {
  // A folder too long for the name behind it leaves the dump in the current directory.
  const std::size_t room = sizeof g_folder - 32;
  std::snprintf(g_folder, sizeof g_folder, "%s", folder.size() < room ? folder.c_str() : "");
  g_notice = notice;
  SetUnhandledExceptionFilter(WriteDumpAndEnd);
  std::set_terminate(TerminateWithDump);
}

}  // namespace platform::crash
