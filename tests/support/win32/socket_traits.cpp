#include "support/socket_traits.h"

namespace testing_support {

bool TimedOutSendsAreCutShort() { return false; }

}  // namespace testing_support
