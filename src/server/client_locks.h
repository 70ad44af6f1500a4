// The two locks of the local client server. The relay of the TV command
// channel takes them too; RelayLock is always taken before ClientListLock.
#pragma once

#include <mutex>

namespace server {

// Both are made on their first call, which start-up makes before any thread
// that uses them exists; they live until the process ends.
std::mutex& ClientListLock();
std::mutex& RelayLock();

}  // namespace server
