// Conversions between UTF-16 and the narrow texts of the system: the ANSI code
// page on Windows (936 on the panels' PCs), UTF-8 on Linux. Called from any thread.
#pragma once

#include <string>

namespace platform::text {

// Converts without default-character substitution flags, as WideCharToMultiByte(CP_ACP, 0, ...).
std::string WideToAnsi(const std::u16string& wide);

std::u16string AnsiToWide(const std::string& narrow);

}  // namespace platform::text
