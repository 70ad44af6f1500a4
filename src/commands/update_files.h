// The files of the automatic update: the program's own folder, the
// temporary download folder, the unpacked package folder beside the program,
// the record of that folder ("UpdatePath" in the data folder) and its removal
// at the next start. Paths are Windows paths. Called from the serial reader
// thread running an update, and CleanUpLastUpdate from the start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace commands {

// The running program's full path, and its folder (the path without its last
// backslash and what follows; the whole path when it has none). Empty when
// the path cannot be had.
std::string GetModulePath();
std::string GetModuleFolder();

// Creates "<temporary path>UpdateFiles<32 GUID digits>" (one level) and
// returns it; empty when no GUID can be made or the folder not created.
std::string MakeUpdateTempFolder();

// Removes the download and its temporary folder (either may be empty).
void RemoveUpdateTempFolder(const std::string& tempFolder, const std::string& downloadPath);

// Unpacks every entry of the ZIP archive under `folder`, creating the
// folders the names need and overwriting files, with the stored attributes
// and times. Entries whose names would lead outside the folder are skipped
// with a log line. An archive that cannot be opened extracts nothing. False
// when an entry was skipped or could not be unpacked whole, or the archive
// holds too many entries or bytes (each logged): such a package is not used.
bool ExtractArchive(const std::string& archive, const std::string& folder);

// The paths, relative to `folder`, of every file in its tree that Windows
// may run or load as code (IsCodeFileName), in listing order; links are not
// followed. False when a folder of the tree could not be listed whole.
bool CodeFilesIn(const std::string& folder, std::vector<std::string>& found);

// True when the package's "ApplyVersion.txt" exists and names a word size
// this system runs; logs "ApplyVersion is %s".
bool CheckUpdatePackage(const std::string& folder);

// Records the package folder in the data folder's "UpdatePath"; silent on failure.
void RememberUpdateFolder(const std::string& folder);

// Deletes the folder with everything in it, except entries whose names begin
// with "." (which then keep the folder too). A link (symbolic link, junction)
// is removed itself and never followed, also when `folder` is one. 0, or the system error code
// that stopped the walk; 0 also when the folder cannot be listed at all.
std::int64_t DeleteFolderTree(const std::string& folder);

// Deletes the package folder the last update recorded, when it exists and is
// a package folder directly beside the program (IsOwnPackageFolder);
// anything else is left, with one log line.
void CleanUpLastUpdate();

}  // namespace commands
