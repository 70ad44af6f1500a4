// Settings and folder of the simulated PC.
#include "platform/posix/pc_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/posix/names.h"

namespace platform::posix {

std::string PcRoot() {
  const char* env = std::getenv("VARNEL_PC_ROOT");
  std::string root = (env != nullptr && *env != '\0') ? env : "varnel-pc";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string Setting(const std::string& key, const std::string& fallback) {
  std::ifstream in(PcRoot() + "/pc.conf");
  std::string line;
  std::string found = fallback;
  while (std::getline(in, line)) {
    auto t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(t.substr(0, eq)) == key) found = Trim(t.substr(eq + 1));
  }
  return found;
}

bool WriteSetting(const std::string& key, const std::string& value) {
  const std::string path = PcRoot() + "/pc.conf";
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  auto isKey = [&](const std::string& line) {
    auto t = Trim(line);
    auto eq = t.find('=');
    return !t.empty() && t[0] != '#' && eq != std::string::npos && Trim(t.substr(0, eq)) == key;
  };
  std::size_t last = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isKey(lines[i])) last = i;
  }
  const std::string setting = key + " = " + value;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == last) {
      text += setting + "\n";
    } else if (!isKey(lines[i])) {
      text += lines[i] + "\n";
    }
  }
  if (last == lines.size()) text += setting + "\n";
  MakeHostDirs(PcRoot());
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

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
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(st.st_mode)) {
        return false;
      }
    }
    pos = next + 1;
  }
  return true;
}

core::Error ErrnoError(const std::string& operation, int err) {
  return core::MakeOsError(operation, err, std::strerror(err));
}

}  // namespace platform::posix
