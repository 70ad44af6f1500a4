// What the service does about its own crashes: the dumps it keeps in the log
// folder and the line it logs for each. The dump itself is the platform's
// (platform/crash.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace service {

// How many dumps the log folder keeps: enough to see whether a crash repeats,
// few enough that a crash every minute cannot fill the disk.
inline constexpr std::size_t kCrashDumpsKept = 5;

// Of the names in a folder, the crash dumps ("crash-*.dmp") beyond the newest
// `keep`, oldest first. Dump names sort by their time stamp; a "-N" suffix of
// a second dump in the same second sorts after the plain name.
std::vector<std::string> CrashDumpsToRemove(const std::vector<std::string>& names, std::size_t keep);

// Removes the dumps beyond the newest kCrashDumpsKept from `folder` (a Windows
// path ending in a backslash, or empty for the current directory).
void PruneCrashDumps(const std::string& folder);

// The log's folder as the log resolved it (its file name up to the last
// backslash); empty when the log is in the current directory or not written yet.
std::string LogFolder();

// Sets the quiet error mode; call first of all, before any file is touched.
void SetProcessErrorMode();

// Installs the crash dumps into the log folder: call after the first log line,
// which resolves that folder.
void InstallCrashHandling();

}  // namespace service
