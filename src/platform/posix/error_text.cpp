// Error texts from the C library.
#include "platform/error_text.h"

#include <cstring>

namespace platform::error_text {

std::optional<std::string> ErrorText(std::uint32_t code) {
  char buf[1024];
  // The GNU strerror_r, which may return a static text instead of filling buf.
  const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
  if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0) return std::nullopt;
  return std::string(text);
}

}  // namespace platform::error_text
