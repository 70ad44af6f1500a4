// The simulated PC's registry: one plain-text file per hive under
// <root>/registry/ (format in docs/simulated-pc.md), read on every call and
// rewritten whole, atomically, on every write.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/posix/names.h"
#include "platform/posix/pc_root.h"
#include "platform/sysinfo.h"

namespace platform::registry {

namespace {

struct Key {
  std::string path;
  std::vector<NamedValue> values;
};

struct Hive_ {
  std::vector<Key> keys;
};

std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

using posix::Fold;
using posix::Trim;

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && Fold(s.substr(0, prefix.size())) == Fold(prefix);
}

std::string NormaliseKey(std::string key) {
  for (const char* prefix : {"HKEY_LOCAL_MACHINE\\", "HKEY_CURRENT_USER\\", "HKLM\\", "HKCU\\"}) {
    if (StartsWithNoCase(key, prefix)) key = key.substr(std::string(prefix).size());
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  while (!key.empty() && key.front() == '\\') key.erase(0, 1);
  return key;
}

// KEY_WOW64_32KEY on a 64-bit system: the 32-bit view of SOFTWARE is WOW6432Node.
std::string Redirect(const std::string& key, View view) {
  std::string k = NormaliseKey(key);
  if (view != View::View32) return k;
  auto arch = sysinfo::NativeArchitecture();
  bool is64 = arch == sysinfo::kArchX64 || arch == sysinfo::kArchIa64 || arch == sysinfo::kArchArm64;
  if (!is64 || !StartsWithNoCase(k, "SOFTWARE\\") || StartsWithNoCase(k, "SOFTWARE\\WOW6432Node")) {
    return k;
  }
  return k.substr(0, 9) + "WOW6432Node\\" + k.substr(9);
}

std::string HiveFile(Hive hive) {
  return posix::PcRoot() + "/registry/" + (hive == Hive::LocalMachine ? "HKLM.reg" : "HKCU.reg");
}

// Serialises access between the service, the simulator and tests.
class FileLock {
 public:
  explicit FileLock(bool exclusive) {
    std::string dir = posix::PcRoot() + "/registry";
    posix::MakeHostDirs(dir);
    fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

bool ParseDword(const std::string& text, std::uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

Hive_ Load(Hive hive) {
  Hive_ h;
  std::ifstream in(HiveFile(hive));
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      std::string path = NormaliseKey(Trim(t.substr(1, t.size() - 2)));
      current = nullptr;
      for (auto& k : h.keys) {
        if (Fold(k.path) == Fold(path)) current = &k;
      }
      if (current == nullptr) {
        h.keys.push_back(Key{path, {}});
        current = &h.keys.back();
      }
      continue;
    }
    auto eq = line.find('=');
    if (current == nullptr || eq == std::string::npos) continue;
    NamedValue v;
    v.name = Trim(line.substr(0, eq));
    if (v.name == "@") v.name.clear();
    std::string data = line.substr(eq + 1);
    std::uint32_t dw = 0;
    if (data.rfind("dword:", 0) == 0 && ParseDword(data.substr(6), dw)) {
      v.isDword = true;
      v.data = std::to_string(dw);
    } else if (data.rfind("multi:", 0) == 0) {
      v.isMulti = true;
      v.data = data.substr(6);
    } else if (data.rfind("sz:", 0) == 0) {
      v.data = data.substr(3);
    } else {
      v.data = data;
    }
    bool replaced = false;
    for (auto& existing : current->values) {
      if (Fold(existing.name) == Fold(v.name)) {
        existing = v;
        replaced = true;
      }
    }
    if (!replaced) current->values.push_back(v);
  }
  return h;
}

base::Result<void> Save(Hive hive, const Hive_& h) {
  std::ostringstream out;
  out << "# Simulated registry, " << (hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER")
      << ". One [key] per section, name=value lines, dword:N for DWORDs, @ for the default value.\n";
  for (const auto& k : h.keys) {
    out << "\n[" << k.path << "]\n";
    for (const auto& v : k.values) {
      out << (v.name.empty() ? "@" : v.name) << "=";
      if (v.isDword) {
        out << "dword:" << v.data;
      } else if (v.isMulti) {
        out << "multi:" << v.data;
      } else if (v.data.rfind("dword:", 0) == 0 || v.data.rfind("sz:", 0) == 0 || v.data.rfind("multi:", 0) == 0) {
        out << "sz:" << v.data;
      } else {
        out << v.data;
      }
      out << "\n";
    }
  }
  std::string file = HiveFile(hive);
  std::string tmp = file + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f.flush()) return posix::ErrnoError("RegSetValueExA", errno);
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) return posix::ErrnoError("RegSetValueExA", errno);
  return base::Ok();
}

const Key* FindKey(const Hive_& h, const std::string& path) {
  for (const auto& k : h.keys) {
    if (Fold(k.path) == Fold(path)) return &k;
  }
  return nullptr;
}

bool KeyPresent(const Hive_& h, const std::string& path) {
  if (path.empty()) return true;
  for (const auto& k : h.keys) {
    if (Fold(k.path) == Fold(path) || StartsWithNoCase(k.path, path + "\\")) return true;
  }
  return false;
}

base::Error NotFound(const std::string& operation) { return posix::FileNotFoundError(operation); }

base::Result<void> Write(Hive hive, const std::string& key, NamedValue value, View view) {
  if (value.data.find('\n') != std::string::npos) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegSetValueExA",
                           "the simulated registry holds single-line values only");
  }
  std::string path = Redirect(key, view);
  std::lock_guard<std::mutex> guard(StoreMutex());
  FileLock lock(true);
  Hive_ h = Load(hive);
  Key* target = nullptr;
  for (auto& k : h.keys) {
    if (Fold(k.path) == Fold(path)) target = &k;
  }
  const bool creating = target == nullptr;
  if (creating) {
    h.keys.push_back(Key{path, {}});
    target = &h.keys.back();
  }
  bool replaced = false;
  for (auto& v : target->values) {
    if (Fold(v.name) == Fold(value.name)) {
      v.data = value.data;
      v.isDword = value.isDword;
      v.isMulti = value.isMulti;
      replaced = true;
    }
  }
  if (!replaced) target->values.push_back(std::move(value));
  auto saved = Save(hive, h);
  if (!saved && creating) {
    // The key and the value are stored in one step; a new key that could not
    // be stored was not created.
    base::Error error = saved.error();
    error.operation = kCreateKeyOperation;
    return error;
  }
  return saved;
}

base::Result<NamedValue> Read(Hive hive, const std::string& key, const std::string& name, View view) {
  std::string path = Redirect(key, view);
  std::lock_guard<std::mutex> guard(StoreMutex());
  FileLock lock(false);
  Hive_ h = Load(hive);
  if (!KeyPresent(h, path)) return NotFound("RegOpenKeyExA");
  const Key* k = FindKey(h, path);
  if (k != nullptr) {
    for (const auto& v : k->values) {
      if (Fold(v.name) == Fold(name)) return v;
    }
  }
  return NotFound("RegQueryValueExA");
}

}  // namespace

bool KeyExists(Hive hive, const std::string& key, View view) {
  std::string path = Redirect(key, view);
  std::lock_guard<std::mutex> guard(StoreMutex());
  FileLock lock(false);
  return KeyPresent(Load(hive), path);
}

base::Result<std::string> ReadString(Hive hive, const std::string& key, const std::string& name,
                                     std::size_t maxBytes, View view) {
  auto v = Read(hive, key, name, view);
  if (!v) return v.error();
  if (v.value().isDword || v.value().isMulti) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA", "not a string value");
  }
  if (v.value().data.size() + 1 > maxBytes) return base::MakeOsError("RegQueryValueExA", 234, "More data is available.");
  return v.value().data;
}

base::Result<std::vector<std::string>> ReadMultiString(Hive hive, const std::string& key, const std::string& name,
                                                       std::size_t maxBytes, View view) {
  auto v = Read(hive, key, name, view);
  if (!v) return v.error();
  if (!v.value().isMulti) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA", "not a multi-string value");
  }
  // Each string with its zero, and the empty string that ends the list.
  if (v.value().data.size() + 2 > maxBytes) return base::MakeOsError("RegQueryValueExA", 234, "More data is available.");
  std::vector<std::string> strings;
  const std::string& data = v.value().data;
  for (std::size_t at = 0; at <= data.size();) {
    std::size_t end = data.find("\\0", at);
    if (end == std::string::npos) end = data.size();
    if (end == at) break;
    strings.push_back(data.substr(at, end - at));
    at = end + 2;
  }
  return strings;
}

base::Result<std::uint32_t> ReadDword(Hive hive, const std::string& key, const std::string& name, View view) {
  auto v = Read(hive, key, name, view);
  if (!v) return v.error();
  std::uint32_t dw = 0;
  if (!v.value().isDword || !ParseDword(v.value().data, dw)) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "RegQueryValueExA", "not a DWORD value");
  }
  return dw;
}

base::Result<void> WriteString(Hive hive, const std::string& key, const std::string& name,
                               const std::string& value, View view) {
  return Write(hive, key, NamedValue{name, value, false}, view);
}

base::Result<void> WriteDword(Hive hive, const std::string& key, const std::string& name,
                              std::uint32_t value, View view) {
  return Write(hive, key, NamedValue{name, std::to_string(value), true}, view);
}

base::Result<ValueList> ReadValues(Hive hive, const std::string& key, View view) {
  std::string path = Redirect(key, view);
  std::lock_guard<std::mutex> guard(StoreMutex());
  FileLock lock(false);
  Hive_ h = Load(hive);
  if (!KeyPresent(h, path)) return NotFound("RegOpenKeyExA");
  const Key* k = FindKey(h, path);
  ValueList list;
  if (k != nullptr) list.values = k->values;
  // A failure Windows can report in the middle of an enumeration, set in
  // pc.conf as "<index> <code> <key>".
  std::istringstream failure(posix::Setting("registry_enum_error", ""));
  std::size_t index = 0;
  std::uint32_t code = 0;
  std::string failingKey;
  if (failure >> index >> code && std::getline(failure >> std::ws, failingKey) &&
      Fold(NormaliseKey(Trim(failingKey))) == Fold(path) && index < list.values.size()) {
    list.values.resize(index);
    list.stoppedBy = base::MakeOsError("RegEnumValueA", code, "the value could not be read");
  }
  return list;
}

}  // namespace platform::registry
