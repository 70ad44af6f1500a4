// UTF-16 and the ANSI code page on Windows (936 on the panels' PCs).
#include "platform/text.h"

#include <windows.h>

#include <climits>

namespace platform::text {

// The conversions copy between char16_t and wchar_t element by element, which
// is exact because both are UTF-16 code units here, and avoids aliasing one
// type's buffer as the other.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 on Windows");

namespace {

std::string FromWide(UINT codePage, const std::u16string& wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const std::wstring w(wide.begin(), wide.end());
  const int len = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(codePage, 0, w.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(codePage, 0, w.data(), len, out.data(), n, nullptr, nullptr) != n) return {};
  return out;
}

}  // namespace

std::string WideToAnsi(const std::u16string& wide) { return FromWide(CP_ACP, wide); }

std::string WideToUtf8(const std::u16string& wide) { return FromWide(CP_UTF8, wide); }

std::u16string AnsiToWide(const std::string& narrow) {
  if (narrow.empty() || narrow.size() > INT_MAX) return {};
  const int len = static_cast<int>(narrow.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), len, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, narrow.data(), len, w.data(), n);
  return std::u16string(w.begin(), w.end());
}

}  // namespace platform::text
