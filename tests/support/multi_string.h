// Writes a REG_MULTI_SZ value for a test, which the service only reads: on
// Windows with the registry itself, on Linux as the simulated registry's
// text (docs/simulated-pc.md). The key is under HKEY_LOCAL_MACHINE.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// False when the value could not be written.
bool WriteMultiString(const std::string& key, const std::string& name, const std::vector<std::string>& strings);

}  // namespace testing_support
