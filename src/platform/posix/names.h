// Names on the simulated PC compare as Windows compares them: ASCII letters
// without regard to case. Private to the posix backend.
#pragma once

#include <string>

#include "base/result.h"

namespace platform::posix {

// s without leading and trailing spaces, tabs and line ends.
std::string Trim(const std::string& s);

// s with ASCII upper-case letters made lower case.
std::string Fold(const std::string& s);

bool EqualsNoCase(const std::string& a, const std::string& b);

// Windows' error 2 ("The system cannot find the file specified."), which it
// also gives for a missing registry key or value.
base::Error FileNotFoundError(const std::string& operation);

}  // namespace platform::posix
