// The automatic update's decisions over plain texts.
#include "commands/update_rules.h"

#include <climits>
#include <cstdio>
#include <vector>

namespace commands {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atol's reading of one part, saturated instead of overflowing.
long ReadNumber(const std::string& part) {
  std::size_t p = 0;
  while (p < part.size() && (part[p] == ' ' || part[p] == '\t' || part[p] == '\n' || part[p] == '\v' ||
                             part[p] == '\f' || part[p] == '\r')) {
    ++p;
  }
  bool negative = false;
  if (p < part.size() && (part[p] == '+' || part[p] == '-')) negative = part[p++] == '-';
  long value = 0;
  for (; p < part.size() && IsDigit(part[p]); ++p) {
    const int digit = part[p] - '0';
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::size_t Count(const std::string& s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c ? 1 : 0;
  return n;
}

std::string CutBeforeLast(const std::string& s, char c) {
  const std::size_t at = s.rfind(c);
  return at == std::string::npos ? s : s.substr(0, at);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimWhiteSpace(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && IsWhiteSpace(s[begin])) ++begin;
  while (end > begin && IsWhiteSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The name as Windows stores it: without the dots and blanks at its end.
std::string WithoutTrailingDotsAndBlanks(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  return name.substr(0, end);
}

// Windows drops trailing dots and blanks of a name, so ".. " and "..." step
// up a level as ".." does; "." alone stays where it is.
bool IsDotsOnly(const std::string& component) {
  for (char c : component) {
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

}  // namespace

std::array<long, 4> ParseVersion(const std::string& text) {
  std::array<long, 4> parts{};
  std::size_t index = 0;
  std::string part;
  for (std::size_t i = 0; i <= text.size() && index < parts.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == ',') {
      parts[index++] = ReadNumber(part);
      part.clear();
    } else {
      part += text[i];
    }
  }
  return parts;
}

bool IsVersionLower(const std::string& current, const std::string& target) {
  const auto a = ParseVersion(current);
  const auto b = ParseVersion(target);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

bool IsWellFormedVersion(const std::string& text) {
  std::size_t numbers = 0;
  bool inNumber = false;
  for (char c : text) {
    if (IsDigit(c)) {
      if (!inNumber) ++numbers;
      inNumber = true;
    } else if (c == '.' && inNumber) {
      inNumber = false;
    } else {
      return false;
    }
  }
  return inNumber && numbers >= 1 && numbers <= 4;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos && !IsDeviceName(name);
}

bool IsDeviceName(const std::string& name) {
  std::string base = WithoutTrailingDotsAndBlanks(name);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = AsciiLower(base);
  for (const char* device : {"nul", "con", "prn", "aux", "conin$", "conout$"}) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) continue;
    bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFFu;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFFu);
    }
  }
  return out;
}

std::string BuildUpdateUrl(const std::string& userName, const std::string& password, const std::string& host,
                           const std::string& port, const std::string& ftpPath, const std::string& fileUuid) {
  return "ftp://" + userName + ":" + password + "@" + host + ":" + port + ftpPath + "/" + fileUuid;
}

std::string UpdaterCommandLine(const std::string& current, const std::string& target) {
  std::string cut = current;
  if (current.find(',', 1) != std::string::npos) {
    cut = current.substr(0, current.find(','));
  } else if (Count(current, '.') == 3) {
    cut = CutBeforeLast(current, '.');
  }
  const std::string to = Count(cut, '.') == 3 ? CutBeforeLast(target, '.') : target;
  return cut + " " + to;
}

std::string GuidDigits(const platform::guid::Value& g) {
  char text[64];
  std::snprintf(text, sizeof text, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.data1),
                static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2],
                g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

bool AcceptsApplyVersion(const std::string& applyVersion, bool native64Bit) {
  const std::string word = TrimWhiteSpace(applyVersion.substr(0, applyVersion.find('\0')));
  return word == "x86" || (native64Bit && word == "x64");
}

bool IsOwnPackageFolder(const std::string& recorded, const std::string& moduleFolder) {
  if (moduleFolder.empty() || recorded.size() <= moduleFolder.size() + 1) return false;
  if (AsciiLower(recorded.substr(0, moduleFolder.size())) != AsciiLower(moduleFolder)) return false;
  if (recorded[moduleFolder.size()] != '\\') return false;
  // Digits and single dots only, so no separator and no step up either.
  return IsWellFormedVersion(recorded.substr(moduleFolder.size() + 1));
}

std::uint64_t MaxUnpackedBytes(std::uint64_t archiveBytes) {
  constexpr std::uint64_t kRatio = 20;
  constexpr std::uint64_t kCeiling = std::uint64_t{2} << 30;
  return archiveBytes >= kCeiling / kRatio ? kCeiling : archiveBytes * kRatio;
}

bool IsCodeFileName(const std::string& name) {
  const std::string stored = AsciiLower(WithoutTrailingDotsAndBlanks(name));
  for (const char* extension : {".exe", ".dll"}) {
    if (stored.size() > 4 && stored.compare(stored.size() - 4, 4, extension) == 0) return true;
  }
  return false;
}

bool IsPinnedSignerKey(const std::string& keyHash, const std::vector<std::string>& pinned) {
  if (keyHash.empty()) return false;
  const std::string wanted = AsciiLower(keyHash);
  for (const auto& pin : pinned) {
    if (AsciiLower(TrimWhiteSpace(pin)) == wanted) return true;
  }
  return false;
}

std::optional<std::string> EntryPathInFolder(const std::string& entryName) {
  if (entryName.empty() || entryName.find(':') != std::string::npos) return std::nullopt;
  if (entryName[0] == '/' || entryName[0] == '\\') return std::nullopt;
  std::vector<std::string> components;
  std::string current;
  for (std::size_t i = 0; i <= entryName.size(); ++i) {
    if (i == entryName.size() || entryName[i] == '/' || entryName[i] == '\\') {
      if (!current.empty() && current != ".") {
        if (IsDotsOnly(current) || IsDeviceName(current)) return std::nullopt;
        components.push_back(current);
      }
      current.clear();
    } else {
      current += entryName[i];
    }
  }
  if (components.empty()) return std::nullopt;
  std::string path;
  for (const auto& c : components) path += (path.empty() ? "" : "\\") + c;
  const char last = entryName.back();
  if (last == '/' || last == '\\') path += "\\";
  return path;
}

}  // namespace commands
