// The master volume of the default audio output (render endpoint, console
// role). Each call reaches the endpoint's volume control afresh and lets go of
// it before returning; on Windows through Core Audio with COM initialised and
// uninitialised once around the call, on Linux on the simulated PC's endpoint
// (docs/simulated-pc.md). Called on the main loop thread.
#pragma once

#include <cstdint>

namespace platform::audio {

// Where reaching the volume control stopped, with the HRESULT of that call.
enum class Step {
  None,              // reached
  CreateEnumerator,  // CoCreateInstance of the device enumerator
  DefaultEndpoint,   // GetDefaultAudioEndpoint(eRender, eConsole)
  ActivateVolume,    // IMMDevice::Activate of IAudioEndpointVolume
};

struct Reach {
  Step failedAt = Step::None;
  std::int32_t hr = 0;  // the failing call's HRESULT (negative), 0 when reached
  bool ok() const { return failedAt == Step::None; }
};

// Reads the mute state and clears it when set. wasMuted: the state read.
Reach Unmute(bool& wasMuted);

// Reads the master volume scalar, 0.0 to 1.0, into level; untouched on failure.
Reach ReadVolumeScalar(float& level);

// The master volume before a set: in decibels and as a scalar.
struct VolumeBefore {
  float decibels = 0;
  float scalar = 0;
};

// Reads the volume into before, then sets the master volume scalar to level.
// setHr: the set's own HRESULT (the endpoint refuses a level outside 0.0 to
// 1.0 with E_INVALIDARG and keeps its volume); 0 when the set was not reached.
Reach SetVolumeScalar(float level, VolumeBefore& before, std::int32_t& setHr);

}  // namespace platform::audio
