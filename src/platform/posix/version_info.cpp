// Version resources on Linux: only the service's own executable has one, and
// it holds the version compiled into it.
#include "platform/version_info.h"

#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace platform::version_info {

namespace {

std::string RealPath(const std::string& host) {
  char buf[PATH_MAX];
  return ::realpath(host.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

core::Result<std::optional<std::string>> QueryString(const std::string& file, const std::string& key) {
  std::string target = RealPath(files::NativePath(file));
  if (target.empty() || target != RealPath("/proc/self/exe")) {
    return core::MakeOsError("GetFileVersionInfoSizeA", 1813, "The specified resource type cannot be found in the image file.");
  }
  if (key == "FileVersion" || key == "ProductVersion") return std::optional<std::string>(VARNEL_FILE_VERSION);
  if (key == "FileDescription" || key == "ProductName") return std::optional<std::string>("VarnelService");
  return std::optional<std::string>();
}

}  // namespace platform::version_info
