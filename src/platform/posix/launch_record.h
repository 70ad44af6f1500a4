// The simulated PC's record of programs started through the shell:
// <root>/shell.log, one tab-separated line per start. Private to the posix backend.
#pragma once

#include <string>

namespace platform::posix {

// Appends "verb<TAB>file<TAB>parameters<TAB>directory<TAB>window" in one write.
void RecordLaunch(const std::string& verb, const std::string& file, const std::string& parameters,
                  const std::string& directory, const std::string& window);

}  // namespace platform::posix
