// Case-insensitive names of the simulated PC.
#include "platform/posix/names.h"

namespace platform::posix {

namespace {

// Maps by hand, so the locale has no say and bytes outside A to Z, such as those of UTF-8 letters,
// pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  // For "  ab " the first kept index is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

base::Error FileNotFoundError(const std::string& operation) {
  return base::MakeOsError(operation, 2, "The system cannot find the file specified.");
}

}  // namespace platform::posix
