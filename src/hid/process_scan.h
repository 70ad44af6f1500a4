// Looking for a running program by its executable name, as the HID link's
// checks do: a new snapshot each time, from its second entry (the first is
// the idle process), exact and case-sensitive. Called from the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace hid {

// Process id of the first entry after the first that is named name, else 0.
std::uint32_t FindFromSecondEntry(const std::vector<platform::process::ProcessEntry>& snapshot,
                                  const std::string& name);

// A source of process lists: the system's snapshot, or a test's own list.
using ProcessSnapshot = std::function<decltype(platform::process::Snapshot())()>;

// The source ScanForProcess takes its snapshots from: platform::process::Snapshot
// unless a test has put its own list here, so that it sees only the programs it
// gives the HID link's checks. Main thread only.
ProcessSnapshot& ProcessListSource();

// Takes a snapshot and looks for name in it. False when the snapshot could
// not be taken (pid is then 0).
bool ScanForProcess(const std::string& name, std::uint32_t& pid);

}  // namespace hid
