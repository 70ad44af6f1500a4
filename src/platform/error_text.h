// The system's text for an error code, for log lines that show a code with its
// meaning (the serial link's port errors, the wireless adapter walk). Called
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::error_text {

// The system's text for an error code (Windows: the system's message table, or
// netmsg.dll, wininet.dll or pdh.dll for their code ranges; Linux: the C
// library's text for the errno value), without a final line break; empty when
// the system has no text for it.
std::optional<std::string> ErrorText(std::uint32_t code);

}  // namespace platform::error_text
