// The PC's master volume, as the mainboard orders it over the HID channels:
// unmute, read and set the default audio output's volume, and a request that
// only ever raises it. Called on the main loop thread; each call reaches the
// audio endpoint afresh and keeps nothing.
#pragma once

#include <cstdint>

namespace actions {

// Clears the output's mute state; logs "system has already unmuted\n" when it
// was not muted. True when the endpoint's volume control was reached.
bool UnmuteSystemAudio();

// The master volume scalar (0.0 silent to 1.0 full) into level. False, and
// level untouched, when the endpoint's volume control could not be reached.
bool GetSystemVolume(float& level);

// Logs the volume in decibels and as a scalar, then sets the scalar to level.
// True when the set was issued; the endpoint may still refuse it (a level
// above 1.0), which is logged and leaves the volume as it was.
bool SetSystemVolume(float level);

// What a volume request does once the current level is known.
enum class VolumeStep {
  Ignore,      // 0 percent: nothing at all
  Stop,        // the current level could not be read: nothing is set
  KeepHigher,  // the output is louder than asked: never lowered
  Set,         // the output is at or below the level asked: set it
};

// requested: percent / 100.0 as a float. current: null when it could not be read.
VolumeStep DecideVolumeStep(std::uint8_t percent, float requested, const float* current);

// The mainboard's volume request, percent 0 to 255: 0 changes nothing;
// otherwise unmutes the output and raises its volume to percent / 100.0 when
// it is lower ("当前系统音量比设置音量大,不做调整\n" when it is higher).
// When the current volume cannot be read, nothing is set, so that a volume
// that may be higher is never lowered.
void ApplyVolumeRequest(std::uint8_t percent);

}  // namespace actions
