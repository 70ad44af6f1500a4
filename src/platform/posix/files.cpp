// Files of the simulated PC: Windows paths mapped onto <root>/drives/<letter>/,
// the hidden attribute kept in an extended attribute of the host file.
#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/drive_media.h"
#include "platform/posix/names.h"
#include "platform/posix/pc_root.h"
#include "platform/text.h"

namespace platform::files {

namespace {

// Translates between Windows and host paths and builds the file operations on top of that. Most
// operations first pass their path through NativePath, which finds existing entries whatever their
// case, and then work on the host file; WindowsPath goes the other way for paths that come from
// the host. GetAttributes, MakeDirectory and Open also ask the drive's medium before they touch
// the file. Errors carry the name of the Windows or C call that the operation stands for.
constexpr const char* kHiddenAttr = "user.varnel.hidden";

using posix::EqualsNoCase;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string> SplitComponents(const std::string& rest) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : rest) {
    // Both separators count, and empty components are dropped, so "\a\\b/" gives "a" and "b".
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Windows file names are case-insensitive: an existing entry that differs only
// in case is the same file.
std::string ResolveComponent(const std::string& dir, const std::string& name) {
  struct stat st {};
  // An exact match wins over one that differs in case, which matters when the host folder holds
  // both "Readme" and "README". lstat lets a link count as present even when its target is
  // missing.
  if (::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be read leaves the name as written, and the caller's own access then
  // reports the error.
  if (d == nullptr) return name;
  std::string found = name;
  while (dirent* e = ::readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string AbsoluteHost(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool IsHidden(const std::string& host) {
  char value[8];
  ssize_t n = ::getxattr(host.c_str(), kHiddenAttr, value, sizeof value);
  // A missing attribute, a host file system without attributes, and a value longer than the buffer
  // all make getxattr return -1, which reads as not hidden.
  return n > 0 && value[0] == '1';
}

}  // namespace

base::Result<std::u16string> KnownFolderPath(KnownFolder folder) {
  const std::string user = posix::Setting("user", "Admin");
  std::string path;
  if (folder == KnownFolder::RoamingAppData) {
    path = posix::Setting("roaming_appdata", "C:\\Users\\" + user + "\\AppData\\Roaming");
  } else {
    path = posix::Setting("temp_folder", "C:\\Users\\" + user + "\\AppData\\Local\\Temp\\");
  }
  if (path.empty() || path == "none") {
    return base::MakeError(base::ErrorKind::NotSupported, "SHGetKnownFolderPath",
                           "the simulated PC has no such folder");
  }
  // On Windows these folders always exist; the simulated PC makes them on first use.
  if (!posix::MakeHostDirs(NativePath(path))) {
    return posix::ErrnoError("SHGetKnownFolderPath", errno);
  }
  return text::AnsiToWide(path);
}

std::string NativePath(const std::string& windowsPath) {
  const std::string& p = windowsPath;
  bool drive = p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':';
  bool rooted = !drive && !p.empty() && (p[0] == '\\' || p[0] == '/');
  // A relative path only has its separators turned. It is resolved against the process's current
  // directory, and its case is not matched.
  if (!drive && !rooted) {
    std::string rel = p;
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return rel;
  }
  // Clearing bit 0x20 makes an ASCII letter upper case. A path that is rooted but names no drive,
  // such as "\Temp", belongs to C:, and "C:Temp" is treated like "C:\Temp".
  char letter = drive ? static_cast<char>(p[0] & ~0x20) : 'C';
  std::string rest = drive ? p.substr(2) : p;
  // Z: has an empty base, so its components hang directly off the host's "/".
  std::string base = letter == 'Z' ? std::string() : posix::PcRoot() + "/drives/" + letter;
  const std::vector<std::string> parts = SplitComponents(rest);
  // Most paths exist as written; the walk below would keep every level of
  // those unchanged, at two system calls a level.
  std::string exact = base;
  for (const auto& part : parts) exact += "/" + part;
  struct stat whole {};
  if (!exact.empty() && ::stat(exact.c_str(), &whole) == 0) return exact;
  std::string out = base;
  bool resolving = true;
  for (const auto& part : parts) {
    std::string name = part;
    if (resolving) {
      name = ResolveComponent(out.empty() ? "/" : out, part);
      struct stat st {};
      resolving = ::stat((out + "/" + name).c_str(), &st) == 0;
    }
    out += "/" + name;
  }
  // Only "Z:" without components leaves this empty; it means the host's root folder.
  if (out.empty()) out = "/";
  return out;
}

namespace {

// The simulated drives' folder with every link resolved, as paths the kernel
// gives are. Resolving it walks each level of the path with a system call,
// and a process report asks for it once per process: it is kept per thread
// for the PC root it was resolved for.
std::string RealDrivesFolder() {
  thread_local std::string forRoot;
  thread_local std::string real;
  const std::string drives = AbsoluteHost(posix::PcRoot()) + "/drives/";
  if (drives == forRoot) return real;
  char buf[PATH_MAX];
  if (::realpath(drives.c_str(), buf) == nullptr) return drives;  // not kept: it may yet be made
  forRoot = drives;
  real = std::string(buf) + "/";
  return real;
}

}  // namespace

std::string WindowsPath(const std::string& nativePath) {
  if (nativePath.empty() || nativePath[0] != '/') {
    std::string rel = nativePath;
    for (char& c : rel) {
      if (c == '/') c = '\\';
    }
    return rel;
  }
  char real[PATH_MAX];
  return posix::WindowsPathOfResolved(::realpath(nativePath.c_str(), real) != nullptr ? std::string(real) : nativePath);
}

}  // namespace platform::files

namespace platform::posix {

std::string WindowsPathOfResolved(const std::string& path) {
  const std::string drives = files::RealDrivesFolder();
  std::string out;
  if (path.compare(0, drives.size(), drives) == 0 && path.size() > drives.size()) {
    std::string rest = path.substr(drives.size());
    out = std::string(1, rest[0]) + ":";
    rest = rest.substr(1);
    out += rest.empty() ? "\\" : rest;
  } else {
    out = "Z:" + path;
  }
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace platform::posix

namespace platform::files {

base::Result<std::string> CurrentDirectory() {
  std::vector<char> buf(PATH_MAX);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return posix::ErrnoError("GetCurrentDirectoryA", errno);
  return WindowsPath(buf.data());
}

bool Exists(const std::string& path) { return ::access(NativePath(path).c_str(), F_OK) == 0; }

namespace {

// The drive's medium refuses the access: the error under the caller's name.
base::Result<void> MediaAllows(const std::string& host, bool write, const char* operation) {
  auto allowed = posix::DriveMediaAccess(host, write);
  if (allowed) return allowed;
  base::Error error = allowed.error();
  error.operation = operation;
  return error;
}

}  // namespace

base::Result<Attributes> GetAttributes(const std::string& path) {
  std::string host = NativePath(path);
  if (auto media = MediaAllows(host, false, "GetFileAttributesA"); !media) return media.error();
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return posix::ErrnoError("GetFileAttributesA", errno);
  Attributes a;
  a.directory = S_ISDIR(st.st_mode);
  a.hidden = IsHidden(host);
  return a;
}

base::Result<void> SetHidden(const std::string& path, bool hidden) {
  std::string host = NativePath(path);
  if (::access(host.c_str(), F_OK) != 0) return posix::ErrnoError("SetFileAttributesA", errno);
  int rc = hidden ? ::setxattr(host.c_str(), kHiddenAttr, "1", 1, 0)
                  : ::removexattr(host.c_str(), kHiddenAttr);
  if (rc != 0 && !(!hidden && errno == ENODATA)) {
    return posix::ErrnoError("SetFileAttributesA", errno);
  }
  return base::Ok();
}

base::Result<void> MakeDirectory(const std::string& path) {
  const std::string host = NativePath(path);
  if (auto media = MediaAllows(host, true, "CreateDirectoryA"); !media) return media.error();
  if (::mkdir(host.c_str(), 0755) != 0) {
    return posix::ErrnoError("CreateDirectoryA", errno);
  }
  return base::Ok();
}

base::Result<std::uint64_t> FileSize(const std::string& path) {
  const std::string host = NativePath(path);
  if (auto media = MediaAllows(host, false, "GetFileAttributesExA"); !media) return media.error();
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return posix::ErrnoError("GetFileAttributesExA", errno);
  if (S_ISDIR(st.st_mode)) return posix::ErrnoError("GetFileAttributesExA", EISDIR);
  return static_cast<std::uint64_t>(st.st_size);
}

base::Result<void> RemoveFile(const std::string& path) {
  if (::unlink(NativePath(path).c_str()) != 0) return posix::ErrnoError("DeleteFileA", errno);
  return base::Ok();
}

base::Result<FilePtr> Open(const std::string& path, const char* mode) {
  std::string host = NativePath(path);
  std::string m;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 't') m += *c;  // text mode is the only mode here
  }
  const bool write = m.find_first_of("wa+") != std::string::npos;
  if (auto media = MediaAllows(host, write, "fopen"); !media) return media.error();
  if (!m.empty() && m[0] == 'w' && ::access(host.c_str(), F_OK) == 0 && IsHidden(host)) {
    // Windows refuses to create a file over a hidden one.
    return posix::ErrnoError("fopen", EACCES);
  }
  FilePtr f(std::fopen(host.c_str(), m.c_str()));
  if (!f) return posix::ErrnoError("fopen", errno);
  // Linux opens a folder for reading, as a stream without a length; Windows
  // refuses it with access denied.
  struct stat st {};
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) return posix::ErrnoError("fopen", EACCES);
  return f;
}

base::Result<void> FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return posix::ErrnoError("fflush", errno);
  if (::fsync(::fileno(file)) != 0) return posix::ErrnoError("FlushFileBuffers", errno);
  return base::Ok();
}

}  // namespace platform::files
