// Looking for a running program by its executable name, as the HID link's
// checks do: a new snapshot each time, from its second entry (the first is
// the idle process), exact and case-sensitive. Called from the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace hid {

// Process id of the first entry after the first that is named name, else 0.
std::uint32_t FindFromSecondEntry(const std::vector<platform::process::ProcessEntry>& snapshot,
                                  const std::string& name);

// Takes a snapshot and looks for name in it. False when the snapshot could
// not be taken (pid is then 0).
bool ScanForProcess(const std::string& name, std::uint32_t& pid);

}  // namespace hid
