// Clears the process's error mode (SetErrorMode(0)), so that a test sees the
// flags its code sets rather than those already set (GoogleTest sets
// SEM_FAILCRITICALERRORS and SEM_NOOPENFILEERRORBOX itself before the tests
// run). Nothing on Linux.
#pragma once

namespace testing_support {

void ClearErrorMode();

}  // namespace testing_support
