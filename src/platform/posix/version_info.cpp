// Version resources on Linux: the service's own executable holds the version
// compiled into it; other executables get theirs from the simulated PC's
// versions/ folder, one file per executable name.
#include "platform/version_info.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "platform/posix/names.h"
#include "platform/posix/pc_root.h"

namespace platform::version_info {

namespace {

std::string RealPath(const std::string& host) {
  char buf[PATH_MAX];
  return ::realpath(host.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

base::Error NoResource() {
  return base::MakeOsError("GetFileVersionInfoSizeA", 1813, "The specified resource type cannot be found in the image file.");
}

// The file name of a Windows (or host) path.
std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::uint64_t HundredNs(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 10000000u + static_cast<std::uint64_t>(t.tv_nsec) / 100u;
}

}  // namespace

base::Result<std::optional<std::string>> QueryString(const std::string& file, const std::string& key) {
  if (file.empty() || key.empty()) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "QueryString", "empty file or key");
  }
  std::string target = RealPath(files::NativePath(file));
  if (target.empty()) return NoResource();
  if (target == RealPath("/proc/self/exe")) {
    if (key == "FileVersion" || key == "ProductVersion") return std::optional<std::string>(VARNEL_FILE_VERSION);
    if (key == "FileDescription" || key == "ProductName") return std::optional<std::string>("VarnelService");
    return std::optional<std::string>();
  }
  // The resource belongs to the executable's name, wherever the file lies,
  // so a test gives a copied helper program a description by its name.
  const std::string name = BaseName(file);
  if (name.empty() || name == "." || name == "..") return NoResource();
  std::ifstream in(posix::PcRoot() + "/versions/" + name, std::ios::binary);
  if (!in) return NoResource();
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    // Value names of a string table compare without regard to case.
    if (posix::EqualsNoCase(posix::Trim(line.substr(0, eq)), key)) {
      return std::optional<std::string>(line.substr(eq + 1));
    }
  }
  return std::optional<std::string>();
}

base::Result<Stamp> ReadStamp(const std::string& file) {
  struct stat st {};
  if (::stat(files::NativePath(file).c_str(), &st) != 0) return posix::ErrnoError("GetFileAttributesExA", errno);
  Stamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.lastWriteTime = HundredNs(st.st_mtim);
  struct stat resource {};
  const std::string name = BaseName(file);
  if (!name.empty() && ::stat((posix::PcRoot() + "/versions/" + name).c_str(), &resource) == 0) {
    stamp.resourceSize = static_cast<std::uint64_t>(resource.st_size) + 1;  // + 1: present, even when empty
    stamp.resourceWriteTime = HundredNs(resource.st_mtim);
  }
  return stamp;
}

}  // namespace platform::version_info
