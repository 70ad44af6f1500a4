// Storage of the local client server's locks.
#include "server/client_locks.h"

namespace server {

std::mutex& ClientListLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& RelayLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace server
