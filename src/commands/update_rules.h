// The automatic update's decisions over plain texts: version numbers, the
// mainboard's Base64, the file name, the URL, the updater's command line, the
// temporary folder's GUID digits, the package's word size and the archive's
// entry names. No I/O; called from the serial reader thread running an update.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace commands {

// Four integers of a version text split at every "." and ","; each part is
// read as strtol reads a decimal number (0 when it has no digits), missing
// parts are 0 and parts after the fourth are ignored.
std::array<long, 4> ParseVersion(const std::string& text);

// True when current is lower than target, compared part by part.
bool IsVersionLower(const std::string& current, const std::string& target);

// A target version the mainboard may send: one to four decimal numbers
// separated by single dots ("1.28.19"); the empty text is not one.
bool IsWellFormedVersion(const std::string& text);

// A plain file name: not empty, not "." or "..", without "\", "/" or ":",
// and not a device name (see IsDeviceName).
bool IsPlainFileName(const std::string& name);

// True for a name Windows opens as a device in every folder: NUL, CON, PRN,
// AUX, COM1-COM9, LPT1-LPT9, CONIN$ or CONOUT$, in any case, alone or with an
// extension ("nul.txt"), and with the blanks and dots Windows drops at the
// end ("CON ", "aux. .txt").
bool IsDeviceName(const std::string& name);

// Decodes the standard alphabet and skips every other character ("=" and
// line breaks included); bits left over at the end are dropped.
std::string Base64Decode(const std::string& text);

// "ftp://user:password@host:port<ftpPath>/<fileUuid>", nothing escaped.
std::string BuildUpdateUrl(const std::string& userName, const std::string& password, const std::string& host,
                           const std::string& port, const std::string& ftpPath, const std::string& fileUuid);

// The parameters of "Updater.exe": the cut current version, a blank, the
// target version (cut when the cut current version still has three dots).
std::string UpdaterCommandLine(const std::string& current, const std::string& target);

// The 32 hexadecimal digits naming a temporary folder: upper case, except
// the third group, which is lower case.
std::string GuidDigits(const platform::guid::Value& guid);

// Whether a package built for `applyVersion` (the text of "ApplyVersion.txt"
// up to its first zero byte) suits this system: after white space and line
// ends at either end are dropped, exactly "x86", or "x64" on a 64-bit system.
bool AcceptsApplyVersion(const std::string& applyVersion, bool native64Bit);

// Whether the recorded package folder is one this program may delete: a
// folder directly inside `moduleFolder` (compared without regard to ASCII
// case) whose name is a well-formed version. An empty module folder allows
// none.
bool IsOwnPackageFolder(const std::string& recorded, const std::string& moduleFolder);

// The bounds on unpacking a package: an archive of `archiveBytes` may hold at
// most kMaxPackageEntries entries and unpack to at most 20 times its size,
// and never more than 2 GiB.
inline constexpr std::uint64_t kMaxPackageEntries = 10000;
std::uint64_t MaxUnpackedBytes(std::uint64_t archiveBytes);

// True for a file Windows may run or load as code: a name ending in ".exe"
// or ".dll" in any case (with the blanks and dots Windows drops at the end).
bool IsCodeFileName(const std::string& name);

// Whether `keyHash` (hexadecimal SHA-256 of a signer's public key) is among
// `pinned`; both compared without regard to case, pins without surrounding
// blanks.
bool IsPinnedSignerKey(const std::string& keyHash, const std::vector<std::string>& pinned);

// The path of an archive entry relative to the package folder, with "\"
// separators; none when the name would lead outside the folder (a drive
// letter or any ":", a leading separator, a parent-folder step, a device
// name) or is empty.
// A trailing separator (a folder entry) is kept.
std::optional<std::string> EntryPathInFolder(const std::string& entryName);

}  // namespace commands
