// The master volume of the default audio output.
#include "actions/audio_volume.h"

#include "core/log.h"
#include "platform/audio.h"

namespace actions {

namespace {

namespace audio = platform::audio;

// The one log line for an endpoint that could not be reached, by its step.
bool Reached(const audio::Reach& reach) {
  // Step::None is the one success. The other listed steps each log their own line with the HRESULT
  // and leave the switch for the shared false below.
  switch (reach.failedAt) {
    case audio::Step::None: return true;
    case audio::Step::CreateEnumerator: core::WriteLog("CoCreateInstance failed,hr:%d\n", reach.hr); break;
    case audio::Step::DefaultEndpoint: core::WriteLog("GetDefaultAudioEndpoint failed,hr:%d\n", reach.hr); break;
    case audio::Step::ActivateVolume: core::WriteLog("get endpointVolume failed,hr:%d\n", reach.hr); break;
  }
  return false;
}

}  // namespace

bool UnmuteSystemAudio() {
  bool wasMuted = false;
  if (!Reached(audio::Unmute(wasMuted))) return false;
  if (!wasMuted) core::WriteLog("%s", "system has already unmuted\n");
  return true;
}

bool GetSystemVolume(float& level) {
  // The platform call fills a copy, so the caller's level changes only after the endpoint was
  // reached, whatever a failed read left in the copy.
  float read = level;
  if (!Reached(audio::ReadVolumeScalar(read))) return false;
  level = read;
  return true;
}

bool SetSystemVolume(float level) {
  audio::VolumeBefore before;
  std::int32_t setHr = 0;
  if (!Reached(audio::SetVolumeScalar(level, before, setHr))) return false;
  core::WriteLog("Current volume in dB is: %f\n", static_cast<double>(before.decibels));
  core::WriteLog("Current volume is: %f\n", static_cast<double>(before.scalar));
  // A negative HRESULT means failure. A refused level is therefore logged here, while the result
  // stays true because the endpoint itself was reached.
  if (setHr < 0) core::WriteLog("SetMasterVolumeLevelScalar(%f) failed,hr:%d\n", static_cast<double>(level), setHr);
  return true;
}

VolumeStep DecideVolumeStep(std::uint8_t percent, float requested, const float* current) {
  // The zero test has to come before the null test: ApplyVolumeRequest first calls this with a
  // null current just to learn whether to ignore the request.
  if (percent == 0) return VolumeStep::Ignore;
  if (current == nullptr) return VolumeStep::Stop;
  // Equal levels give Set, so a request for 50 at a current 0.5 writes the same level again.
  return *current > requested ? VolumeStep::KeepHigher : VolumeStep::Set;
}

void ApplyVolumeRequest(std::uint8_t percent) {
  // Decided before anything is touched: 0 percent does not even unmute.
  if (DecideVolumeStep(percent, 0.0f, nullptr) == VolumeStep::Ignore) return;
  UnmuteSystemAudio();
  // The range is not clamped: 30 becomes 0.3, while 150 becomes 1.5, which no scalar up to 1.0
  // exceeds, so it goes on to SetSystemVolume.
  const float requested = static_cast<float>(percent / 100.0);
  float current = 0.0f;
  const bool read = GetSystemVolume(current);
  switch (DecideVolumeStep(percent, requested, read ? &current : nullptr)) {
    case VolumeStep::KeepHigher: core::WriteLog("%s", "当前系统音量比设置音量大,不做调整\n"); break;
    case VolumeStep::Set: SetSystemVolume(requested); break;
    case VolumeStep::Ignore:
    case VolumeStep::Stop: break;  // the failure to read is logged already
  }
}

}  // namespace actions
