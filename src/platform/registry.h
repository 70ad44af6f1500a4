// The registry: string, multi-string and DWORD values under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER. On Linux the simulated PC's registry files
// (docs/simulated-pc.md). Key and value names are case-insensitive on both.
// Called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::registry {

enum class Hive { LocalMachine, CurrentUser };

// Which registry view a 64-bit Windows shows: Default is the caller's own
// (64-bit for this 64-bit program), View32 the redirected WOW6432Node view.
enum class View { Default, View64, View32 };

// True when the key can be opened with query access.
bool KeyExists(Hive hive, const std::string& key, View view = View::Default);

// A REG_SZ or REG_EXPAND_SZ value of at most maxBytes bytes including its
// terminating zero; longer values fail as Windows reports ERROR_MORE_DATA.
base::Result<std::string> ReadString(Hive hive, const std::string& key, const std::string& name,
                                     std::size_t maxBytes, View view = View::Default);

// A REG_MULTI_SZ value of at most maxBytes bytes: its strings in order, up
// to the empty string that ends the list. A value of another type fails as
// not being one; a missing value fails with the system's code 2.
base::Result<std::vector<std::string>> ReadMultiString(Hive hive, const std::string& key, const std::string& name,
                                                       std::size_t maxBytes, View view = View::Default);

base::Result<std::uint32_t> ReadDword(Hive hive, const std::string& key, const std::string& name,
                                      View view = View::Default);

// The operation a write's error names when the key could not be created or
// opened; any other failed write names the setting of the value.
inline constexpr const char* kCreateKeyOperation = "RegCreateKeyExA";

// Creates the key when it is missing.
base::Result<void> WriteString(Hive hive, const std::string& key, const std::string& name,
                               const std::string& value, View view = View::Default);
base::Result<void> WriteDword(Hive hive, const std::string& key, const std::string& name,
                              std::uint32_t value, View view = View::Default);

struct NamedValue {
  std::string name;
  std::string data;  // strings as they are; DWORDs in decimal
  bool isDword = false;
  bool isMulti = false;  // simulated PC only: a multi-string, its strings joined by "\0" (two characters)
};

// The values of a key in the registry's order, read until one cannot be
// read (Windows: a key deleted while it is enumerated, a value too large):
// the values before it, and that failure, none when every value was read.
// Fails only when the key cannot be opened.
struct ValueList {
  std::vector<NamedValue> values;
  std::optional<base::Error> stoppedBy;
};
base::Result<ValueList> ReadValues(Hive hive, const std::string& key, View view = View::Default);

// Every value of a key, in the registry's order; any value that cannot be
// read fails the whole.
inline base::Result<std::vector<NamedValue>> EnumValues(Hive hive, const std::string& key,
                                                        View view = View::Default) {
  auto list = ReadValues(hive, key, view);
  if (!list) return list.error();
  if (list.value().stoppedBy) return *list.value().stoppedBy;
  return list.value().values;
}

}  // namespace platform::registry
