// A scratch simulated PC for a fuzz target, made once per process: the
// VARNEL_PC_ROOT the platform seam reads, with the folders the service
// expects, and the log sent nowhere (a fuzzer writes millions of lines).
#pragma once

#include <string>

namespace fuzzing {

// The host folder of the scratch machine; created on the first call.
const std::string& ScratchMachine();

// Empties a folder of the scratch machine (a Windows path) so that one input
// cannot leave state behind for the next.
void ResetFolder(const std::string& windowsFolder);

}  // namespace fuzzing
