// Settings and folder of the simulated PC.
#include "platform/posix/pc_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/posix/names.h"

namespace platform::posix {

std::string PcRoot() {
  const char* env = std::getenv("VARNEL_PC_ROOT");
  // An empty variable counts as unset. Trailing slashes are then dropped, but a lone "/" stays.
  std::string root = (env != nullptr && *env != '\0') ? env : "varnel-pc";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

namespace {

// The key of a "key = value" line, or "" for comments and other lines.
std::string LineKey(const std::string& line) {
  auto t = Trim(line);
  if (t.empty() || t[0] == '#') return {};
  // The first '=' divides the line: "a = b = c" has key "a" and value "b = c".
  auto eq = t.find('=');
  if (eq == std::string::npos) return {};
  return Trim(t.substr(0, eq));
}

// Call only for a line to which LineKey gave a key, which proves that it holds an '='.
std::string LineValue(const std::string& line) {
  auto t = Trim(line);
  return Trim(t.substr(t.find('=') + 1));
}

}  // namespace

std::string Setting(const std::string& key, const std::string& fallback) {
  std::ifstream in(PcRoot() + "/pc.conf");
  std::string line;
  std::string found = fallback;
  while (std::getline(in, line)) {
    // No early exit: when a key is repeated, its last line wins.
    if (LineKey(line) == key) found = LineValue(line);
  }
  return found;
}

// Repeated keys resolve as in Setting. The map sorts keys as text, so "adapter.10" comes before
// "adapter.2".
std::map<std::string, std::string> SettingsWithPrefix(const std::string& prefix) {
  std::map<std::string, std::string> found;
  std::ifstream in(PcRoot() + "/pc.conf");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = LineKey(line);
    if (!key.empty() && key.compare(0, prefix.size(), prefix) == 0) found[key] = LineValue(line);
  }
  return found;
}

base::Result<void> WriteSetting(const std::string& key, const std::string& value) {
  // The display (main thread) and the adapters (serial reader threads) are
  // written from different threads; each rewrite must see the one before it.
  static std::mutex writing;
  std::lock_guard<std::mutex> guard(writing);
  const std::string path = PcRoot() + "/pc.conf";
  MakeHostDirs(PcRoot());
  std::string text;
  bool written = false;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (LineKey(line) != key) {
        text += line + "\n";
      } else if (!written) {
        text += key + " = " + value + "\n";
        written = true;
      }
    }
  }
  if (!written) text += key + " = " + value + "\n";
  const std::string temporary = path + ".new." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    out.close();
    if (!out) return ErrnoError("write " + temporary, errno);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return ErrnoError("rename " + path, errno);
  return base::Ok();
}

// Works through the prefixes from the left: "/a/b" gives "" (skipped), "/a", then "/a/b". Fails if
// a level exists but is not a directory.
bool MakeHostDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string built;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    built = path.substr(0, next);
    if (!built.empty()) {
      struct stat st {};
      if (::stat(built.c_str(), &st) != 0) {
        // EEXIST is accepted because another thread or process may create the level between stat
        // and mkdir.
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(st.st_mode)) {
        return false;
      }
    }
    pos = next + 1;
  }
  return true;
}

base::Error ErrnoError(const std::string& operation, int err) {
  return base::MakeOsError(operation, err, std::strerror(err));
}

}  // namespace platform::posix
