// The simulated PC of the Linux build: the folder named by VARNEL_PC_ROOT and
// its settings file. Private to the posix backend. Called from any thread.
#pragma once

#include <map>
#include <string>

#include "base/result.h"

namespace platform::posix {

// The simulated PC's folder, without a trailing slash: $VARNEL_PC_ROOT, or
// "varnel-pc" in the current directory when the variable is not set.
std::string PcRoot();

// A setting of <root>/pc.conf ("key = value" lines, '#' comments), read
// afresh on every call so a test can change it while the service runs.
// Returns fallback when the file or the key is missing.
std::string Setting(const std::string& key, const std::string& fallback);

// Every setting of pc.conf whose key begins with prefix, key to value (the
// last value of a key given twice).
std::map<std::string, std::string> SettingsWithPrefix(const std::string& prefix);

// Sets key to value in pc.conf: its lines are replaced by one, or one is
// appended. Comments and other lines are kept. The file is replaced whole
// (temporary file, rename), so a reader never sees half of it. Calls from
// the service's threads are serialised.
base::Result<void> WriteSetting(const std::string& key, const std::string& value);

// Creates every missing level of a host directory path (mkdir -p).
bool MakeHostDirs(const std::string& path);

// The Windows path of a host path that has no links left to resolve (the
// path the kernel gives for a process's executable): WindowsPath without
// its walk of every level.
std::string WindowsPathOfResolved(const std::string& path);

// base::Error for a failed host call, errno read by the caller straight after it.
base::Error ErrnoError(const std::string& operation, int err);

}  // namespace platform::posix
