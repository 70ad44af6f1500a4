// The simulated PC of the Linux build: the folder named by VARNEL_PC_ROOT and
// its settings file. Private to the posix backend. Called from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace platform::posix {

// The simulated PC's folder, without a trailing slash: $VARNEL_PC_ROOT, or
// "varnel-pc" in the current directory when the variable is not set.
std::string PcRoot();

// A setting of <root>/pc.conf ("key = value" lines, '#' comments), read
// afresh on every call so a test can change it while the service runs.
// Returns fallback when the file or the key is missing.
std::string Setting(const std::string& key, const std::string& fallback);

// Sets a setting of <root>/pc.conf, as the machine's own state changes (the
// audio endpoint's volume, for example): the key's lines give way to one
// "key = value" line where its last one was, or at the end. The file is
// rewritten whole (a temporary file, then a rename); comments are kept.
bool WriteSetting(const std::string& key, const std::string& value);

// Creates every missing level of a host directory path (mkdir -p).
bool MakeHostDirs(const std::string& path);

// core::Error for a failed host call, errno read by the caller straight after it.
core::Error ErrnoError(const std::string& operation, int err);

}  // namespace platform::posix
