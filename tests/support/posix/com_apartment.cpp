// No COM on Linux.
#include "support/com_apartment.h"

namespace testing_support {

std::optional<bool> ComApartmentFree() { return std::nullopt; }

}  // namespace testing_support
