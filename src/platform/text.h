// Conversions between UTF-16 and the narrow texts of the system: the ANSI code
// page on Windows (936 on the panels' PCs), UTF-8 on Linux. Called from any thread.
#pragma once

#include <string>

namespace platform::text {

// Converts without default-character substitution flags, as WideCharToMultiByte(CP_ACP, 0, ...).
std::string WideToAnsi(const std::u16string& wide);

// As MultiByteToWideChar(CP_ACP, 0, ...): bytes not valid in the code page
// become a replacement character, never an error.
std::u16string AnsiToWide(const std::string& narrow);

// UTF-16 as UTF-8, as WideCharToMultiByte(CP_UTF8, 0, ...); a lone surrogate
// becomes U+FFFD.
std::string WideToUtf8(const std::u16string& wide);

}  // namespace platform::text
