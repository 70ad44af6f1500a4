// Service start-up: the single-instance rule, the start lines, the collector
// removal, the installed whiteboard applications and the data folder.
// Runs on the main thread before any other thread of the service exists.
#pragma once

#include <string>

namespace service {

inline constexpr const char* kInstanceMutexName = "MorvaTouchService";
inline constexpr const char* kCollectorName = "collectService.exe";
inline constexpr const char* kHardwareFolder = "C:\\ProgramData\\hardware";

// Logs the start line, the word size and the service's own file version.
void LogStartLines();

// Ends a running collector: terminate, then "taskkill" as the fall-back.
// Tests pass a name of their own so that they do not race each other.
void RemoveCollector(const std::string& exeName = kCollectorName);

// Sets the SMART Notebook paths from the registry (cleared when not found).
void ReadNotebookPaths();

// Finds StarterPath through the whiteboard suite's Inno Setup uninstall key.
void FindStarterPath();

// Creates "C:\ProgramData\hardware", hidden only when it was created now.
void CreateHardwareFolder();

// The process: start-up, then the main loop, which never ends. Returns 0
// at once, having logged nothing, when another instance holds the mutex.
int ServiceMain();

}  // namespace service
