// The resolution switch the mainboard orders over either HID channel: steps
// the primary display to the next of 720P, 1080P and 4K, tried dynamically,
// kept in the registry when Windows accepts it, rolled back when not. Runs on
// the main thread and blocks it (300 ms and more); nothing is answered.
#pragma once

#include <cstdint>

namespace actions {

// Logs the desktop size and the scale factor, then tries the modes of
// PlanResolutionSwitch and logs the outcome.
void SwitchResolution();

// Applies the mode at index (see DisplayModes): true when Windows accepted it
// and it was written to the registry; false, with the registry's mode
// restored, when it was refused. An index above 2, or negative, is false at
// once and logs nothing.
bool TryDisplayMode(std::int32_t index);

// The display scale factor in percent last read from the system; 100 until
// one was read. Only logged.
int LastScaleFactor();

}  // namespace actions
