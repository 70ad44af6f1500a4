// The single-instance rule: a named mutex held for the life of the process.
// Called once, from the main thread at start-up.
#pragma once

#include <string>

namespace platform::instance {

// True when this process now holds the named lock. False when another
// process holds it, or it could not be created. Never released: it ends with
// the process. On Linux the lock belongs to the simulated PC, so services on
// separate simulated PCs do not see each other.
bool AcquireNamedMutex(const std::string& name);

}  // namespace platform::instance
