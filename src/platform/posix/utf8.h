// UTF-8 encoding of one code point, shared by the posix backend's text
// conversions (UTF-16 texts and hidapi's UTF-32 device strings).
#pragma once

#include <string>

namespace platform::posix {

// Appends the UTF-8 bytes of cp; a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace platform::posix
