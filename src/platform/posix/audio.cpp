// The simulated PC's audio endpoint, kept in its settings (docs/simulated-pc.md):
// "audio.endpoint" says whether and how far it can be reached, "audio.muted"
// and "audio.volume" hold its state, "audio.set" can make every set fail.
// The failures carry the HRESULTs Windows gives for them.
#include "platform/audio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/pc_root.h"

namespace platform::audio {
namespace {

constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154);  // REGDB_E_CLASSNOTREG
constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80070490);            // E_NOTFOUND
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002);         // E_NOINTERFACE
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);     // E_INVALIDARG
constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001);      // E_NOTIMPL
constexpr float kDefaultVolume = 0.5f;
constexpr float kSilenceDecibels = -96.0f;

Reach ReachEndpoint() {
  const std::string endpoint = posix::Setting("audio.endpoint", "present");
  if (endpoint == "unregistered") return {Step::CreateEnumerator, kClassNotRegistered};
  if (endpoint == "absent") return {Step::DefaultEndpoint, kNotFound};
  if (endpoint == "no-volume-control") return {Step::ActivateVolume, kNoInterface};
  return {};
}

float StoredVolume() {
  const std::string text = posix::Setting("audio.volume", "");
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= 0.0f && v <= 1.0f)) return kDefaultVolume;
  return v;
}

std::string VolumeText(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(v));
  return text;
}

}  // namespace

Reach Unmute(bool& wasMuted) {
  const Reach reach = ReachEndpoint();
  if (!reach.ok()) return reach;
  wasMuted = posix::Setting("audio.muted", "0") == "1";
  if (wasMuted) posix::WriteSetting("audio.muted", "0");
  return reach;
}

Reach ReadVolumeScalar(float& level) {
  const Reach reach = ReachEndpoint();
  if (reach.ok()) level = StoredVolume();
  return reach;
}

Reach SetVolumeScalar(float level, VolumeBefore& before, std::int32_t& setHr) {
  setHr = 0;
  const Reach reach = ReachEndpoint();
  if (!reach.ok()) return reach;
  before.scalar = StoredVolume();
  before.decibels = before.scalar > 0.0f ? 20.0f * std::log10(before.scalar) : kSilenceDecibels;
  if (!(level >= 0.0f && level <= 1.0f)) {
    setHr = kInvalidArgument;
  } else if (posix::Setting("audio.set", "works") == "fails") {
    setHr = kNotImplemented;
  } else {
    posix::WriteSetting("audio.volume", VolumeText(level));
  }
  return reach;
}

}  // namespace platform::audio
