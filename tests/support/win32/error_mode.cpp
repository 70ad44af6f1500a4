#include "support/error_mode.h"

#include <windows.h>

namespace testing_support {

void ClearErrorMode() { SetErrorMode(0); }

}  // namespace testing_support
