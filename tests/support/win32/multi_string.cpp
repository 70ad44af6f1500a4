// A REG_MULTI_SZ value through RegSetValueExA: the strings, each with its
// zero, and the empty string that ends the list.
#include "support/multi_string.h"

#include <windows.h>

namespace testing_support {

bool WriteMultiString(const std::string& key, const std::string& name, const std::vector<std::string>& strings) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::string data;
  for (const auto& s : strings) data += s + '\0';
  data += '\0';
  const bool written = RegSetValueExA(k, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                      static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
  RegCloseKey(k);
  return written;
}

}  // namespace testing_support
