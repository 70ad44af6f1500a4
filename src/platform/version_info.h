// Version resources of executable files. On Linux only the service's own
// executable has one, holding the compiled-in version. Called from any thread.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace platform::version_info {

// Looks up `key` (e.g. "FileVersion") in the string table of the first
// language and code page of the file's "\VarFileInfo\Translation". Fails when
// the file has no version resource or it cannot be read; an empty optional
// means the query was made but the value is not there.
core::Result<std::optional<std::string>> QueryString(const std::string& file, const std::string& key);

}  // namespace platform::version_info
