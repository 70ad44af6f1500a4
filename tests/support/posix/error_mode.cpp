#include "support/error_mode.h"

namespace testing_support {

void ClearErrorMode() {}

}  // namespace testing_support
