// Linux has no error mode, and its crashes are the system's to report: the
// guards of the Windows build have no twin here.
#include "platform/crash.h"

namespace platform::crash {

std::uint32_t SetQuietErrorMode() { return 0; }

std::uint32_t ErrorMode() { return 0; }

void InstallCrashDumps(const std::string&, CrashNotice) {}

}  // namespace platform::crash
