// The registry on Windows, through the ANSI entry points so that key, value
// and data texts are in the ANSI code page like every other narrow text.
#include "platform/registry.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/win32/win_error.h"

namespace platform::registry {
namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Bounds the buffer growth of the enumerations, so a key that keeps answering
// ERROR_MORE_DATA ends as an error instead of exhausting memory.
constexpr std::size_t kMaxEnumData = std::size_t{64} << 20;

HKEY Root(Hive hive) {
  return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

REGSAM ViewFlag(View view) {
  switch (view) {
    case View::View64: return KEY_WOW64_64KEY;
    case View::View32: return KEY_WOW64_32KEY;
    case View::Default: break;
  }
  return 0;
}

base::Result<KeyPtr> OpenKey(Hive hive, const std::string& key, REGSAM access, View view) {
  HKEY raw = nullptr;
  const LSTATUS status = RegOpenKeyExA(Root(hive), key.c_str(), 0, access | ViewFlag(view), &raw);
  if (status != ERROR_SUCCESS) return win32::StatusError("RegOpenKeyExA", status);
  return KeyPtr(raw);
}

base::Result<KeyPtr> CreateKey(Hive hive, const std::string& key, View view) {
  HKEY raw = nullptr;
  const LSTATUS status = RegCreateKeyExA(Root(hive), key.c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | ViewFlag(view),
                                         nullptr, &raw, nullptr);
  if (status != ERROR_SUCCESS) return win32::StatusError(kCreateKeyOperation, status);
  return KeyPtr(raw);
}

// Registry strings need not carry their terminating zero, and may carry more
// than one; the value is the text up to the first zero within its size.
std::string StringData(const char* data, DWORD size) {
  return std::string(data, strnlen(data, size));
}

base::Result<void> SetValue(Hive hive, const std::string& key, const std::string& name,
                            DWORD type, const void* data, DWORD size, View view) {
  auto k = CreateKey(hive, key, view);
  if (!k) return k.error();
  const LSTATUS status = RegSetValueExA(k.value().get(), name.c_str(), 0, type,
                                        static_cast<const BYTE*>(data), size);
  if (status != ERROR_SUCCESS) return win32::StatusError("RegSetValueExA", status);
  return base::Ok();
}

}  // namespace

bool KeyExists(Hive hive, const std::string& key, View view) {
  return OpenKey(hive, key, KEY_QUERY_VALUE, view).ok();
}

base::Result<std::string> ReadString(Hive hive, const std::string& key, const std::string& name,
                                     std::size_t maxBytes, View view) {
  auto k = OpenKey(hive, key, KEY_QUERY_VALUE, view);
  if (!k) return k.error();
  // One spare zero byte past maxBytes, so the text ends even when the stored
  // value fills the whole buffer without a terminator.
  std::string buf(maxBytes + 1, '\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(maxBytes);
  const LSTATUS status = RegQueryValueExA(k.value().get(), name.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(buf.data()), &size);
  if (status != ERROR_SUCCESS) return win32::StatusError("RegQueryValueExA", status);
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA",
                           "not a string value");
  }
  return StringData(buf.data(), size);
}

base::Result<std::vector<std::string>> ReadMultiString(Hive hive, const std::string& key, const std::string& name,
                                                       std::size_t maxBytes, View view) {
  auto k = OpenKey(hive, key, KEY_QUERY_VALUE, view);
  if (!k) return k.error();
  // Two spare zero bytes, so the list ends even when the stored value lacks
  // its terminators.
  std::string buf(maxBytes + 2, '\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(maxBytes);
  const LSTATUS status = RegQueryValueExA(k.value().get(), name.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(buf.data()), &size);
  if (status != ERROR_SUCCESS) return win32::StatusError("RegQueryValueExA", status);
  if (type != REG_MULTI_SZ) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA", "not a multi-string value");
  }
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < size;) {
    const std::string one = StringData(buf.data() + at, static_cast<DWORD>(size - at));
    if (one.empty()) break;
    strings.push_back(one);
    at += one.size() + 1;
  }
  return strings;
}

base::Result<std::uint32_t> ReadDword(Hive hive, const std::string& key, const std::string& name,
                                      View view) {
  auto k = OpenKey(hive, key, KEY_QUERY_VALUE, view);
  if (!k) return k.error();
  // The type first: a longer value of another type would otherwise be
  // reported as ERROR_MORE_DATA instead of as not being a DWORD.
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status =
      RegQueryValueExA(k.value().get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return win32::StatusError("RegQueryValueExA", status);
  if (type != REG_DWORD) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA",
                           "not a DWORD value");
  }
  DWORD value = 0;
  size = sizeof value;
  status = RegQueryValueExA(k.value().get(), name.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size);
  if (status != ERROR_SUCCESS) return win32::StatusError("RegQueryValueExA", status);
  if (type != REG_DWORD || size != sizeof value) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA",
                           "not a DWORD value");
  }
  return static_cast<std::uint32_t>(value);
}

base::Result<void> WriteString(Hive hive, const std::string& key, const std::string& name,
                               const std::string& value, View view) {
  return SetValue(hive, key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1),
                  view);
}

base::Result<void> WriteDword(Hive hive, const std::string& key, const std::string& name,
                              std::uint32_t value, View view) {
  const DWORD data = value;
  return SetValue(hive, key, name, REG_DWORD, &data, sizeof data, view);
}

base::Result<ValueList> ReadValues(Hive hive, const std::string& key, View view) {
  auto k = OpenKey(hive, key, KEY_QUERY_VALUE, view);
  if (!k) return k.error();
  ValueList list;
  std::vector<NamedValue>& values = list.values;
  // RegEnumValueA does not say how much room it needs, and the ANSI texts
  // can be longer than the UTF-16 sizes RegQueryInfoKey reports; so grow the
  // buffers and ask for the same index again.
  std::string name(256, '\0');
  std::string data(1024, '\0');
  for (DWORD index = 0;;) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    DWORD dataLen = static_cast<DWORD>(data.size() - 1);
    DWORD type = 0;
    std::memset(data.data(), 0, data.size());
    const LSTATUS status =
        RegEnumValueA(k.value().get(), index, name.data(), &nameLen, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &dataLen);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA && data.size() < kMaxEnumData) {
      name.resize(name.size() * 2);
      data.resize(data.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) {
      list.stoppedBy = win32::StatusError("RegEnumValueA", status);
      break;
    }
    NamedValue v;
    v.name.assign(name.data(), nameLen);
    if (type == REG_DWORD && dataLen == sizeof(DWORD)) {
      DWORD d = 0;
      std::memcpy(&d, data.data(), sizeof d);
      v.data = std::to_string(d);
      v.isDword = true;
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      v.data = StringData(data.data(), dataLen);
    } else {
      // Neither a string nor a DWORD: its bytes as they are.
      v.data.assign(data.data(), dataLen);
    }
    values.push_back(std::move(v));
    ++index;
  }
  return list;
}

}  // namespace platform::registry
