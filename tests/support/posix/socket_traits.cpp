#include "support/socket_traits.h"

namespace testing_support {

bool TimedOutSendsAreCutShort() { return true; }

}  // namespace testing_support
