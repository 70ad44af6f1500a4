// The volume request: when it sets, keeps or stops, and what the simulated
// output ends at with every log line, including an output that cannot be
// reached at each step (the same texts the Windows build gives under Wine,
// which has no audio endpoint).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actions/audio_volume.h"
#include "support/captured_log.h"
#include "support/com_apartment.h"
#include "support/test_pc.h"

namespace {

using actions::VolumeStep;
using testing_support::CapturedLog;
using testing_support::TestPc;

TEST(VolumeStepTest, OnlyEverRaised) {
  struct Case {
    const char* what;
    std::uint8_t percent;
    bool readable;
    float current;
    VolumeStep expected;
  };
  const Case cases[] = {
      {"0 percent, even when silent", 0, true, 0.0f, VolumeStep::Ignore},
      {"0 percent, output unreadable", 0, false, 0.0f, VolumeStep::Ignore},
      {"quieter than asked", 50, true, 0.3f, VolumeStep::Set},
      {"louder than asked", 50, true, 0.8f, VolumeStep::KeepHigher},
      {"exactly as asked", 30, true, 0.3f, VolumeStep::Set},
      {"above 100 percent", 255, true, 1.0f, VolumeStep::Set},
      {"the level cannot be read", 50, false, 0.0f, VolumeStep::Stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const float requested = static_cast<float>(c.percent / 100.0);
    EXPECT_EQ(c.expected, actions::DecideVolumeStep(c.percent, requested, c.readable ? &c.current : nullptr));
  }
}

// The settings of the simulated PC's audio endpoint, read back.
std::map<std::string, std::string> Settings() {
  std::map<std::string, std::string> out;
  std::ifstream in(std::string(std::getenv("VARNEL_PC_ROOT")) + "/pc.conf");
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find(" = ");
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

TEST(VolumeRequestTest, TheSimulatedOutputAfterARequest) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "needs an audio endpoint of its own";
  struct Case {
    const char* what;
    const char* volume;
    const char* muted;
    const char* set;  // "works" or "fails"
    std::uint8_t percent;
    const char* volumeAfter;
    const char* mutedAfter;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"0 percent changes nothing, not even the mute", "0.3", "1", "works", 0, "0.3", "1", {}},
      {"muted at 30 %, asked 50 %", "0.3", "1", "works", 50, "0.5", "0",
       {"Current volume in dB is: -10.457574\n", "Current volume is: 0.300000\n"}},
      {"at 80 %, asked 50 %", "0.8", "0", "works", 50, "0.8", "0",
       {"system has already unmuted\n", "当前系统音量比设置音量大,不做调整\n"}},
      {"at exactly the level asked", "0.3", "0", "works", 30, "0.3", "0",
       {"system has already unmuted\n", "Current volume in dB is: -10.457574\n", "Current volume is: 0.300000\n"}},
      {"255 percent: the endpoint refuses 2.55", "0.4", "1", "works", 255, "0.4", "0",
       {"Current volume in dB is: -7.958800\n", "Current volume is: 0.400000\n",
        "SetMasterVolumeLevelScalar(2.550000) failed,hr:-2147024809\n"}},
      {"an endpoint that refuses every set", "0.2", "0", "fails", 90, "0.2", "0",
       {"system has already unmuted\n", "Current volume in dB is: -13.979401\n", "Current volume is: 0.200000\n",
        "SetMasterVolumeLevelScalar(0.900000) failed,hr:-2147467263\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPc pc;
    pc.SetSetting("audio.volume", c.volume);
    pc.SetSetting("audio.muted", c.muted);
    pc.SetSetting("audio.set", c.set);
    CapturedLog log;
    actions::ApplyVolumeRequest(c.percent);
    EXPECT_EQ(c.log, log.Messages());
    auto settings = Settings();
    EXPECT_EQ(c.volumeAfter, settings["audio.volume"]);
    EXPECT_EQ(c.mutedAfter, settings["audio.muted"]);
  }
}

TEST(VolumeRequestTest, AnOutputThatCannotBeReachedFailsAtEachStepWithItsText) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "needs an audio endpoint of its own";
  struct Case {
    const char* endpoint;
    std::string text;
  };
  const Case cases[] = {
      {"unregistered", "CoCreateInstance failed,hr:-2147221164\n"},
      {"absent", "GetDefaultAudioEndpoint failed,hr:-2147023728\n"},
      {"no-volume-control", "get endpointVolume failed,hr:-2147467262\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    TestPc pc;
    pc.SetSetting("audio.endpoint", c.endpoint);
    pc.SetSetting("audio.volume", "0.1");
    pc.SetSetting("audio.muted", "1");
    CapturedLog log;
    float level = 0.77f;
    EXPECT_FALSE(actions::GetSystemVolume(level));
    EXPECT_EQ(0.77f, level);
    EXPECT_FALSE(actions::UnmuteSystemAudio());
    EXPECT_FALSE(actions::SetSystemVolume(0.9f));
    EXPECT_EQ((std::vector<std::string>{c.text, c.text, c.text}), log.Take());
    // The request: unmute and read fail; with no level known nothing is set.
    actions::ApplyVolumeRequest(90);
    EXPECT_EQ((std::vector<std::string>{c.text, c.text}), log.Messages());
    EXPECT_EQ("0.1", Settings()["audio.volume"]);
    EXPECT_EQ("1", Settings()["audio.muted"]);
  }
}

// Wine has no audio endpoint here (no sound device, no .asoundrc): the
// Windows build's Core Audio calls fail cleanly with the signed HRESULT
// E_NOTFOUND, as the simulated PC's absent endpoint does on Linux.
TEST(VolumeRequestTest, WithoutAnAudioOutputEveryOperationFailsCleanly) {
  TestPc pc;
  if (TestPc::Simulated()) pc.SetSetting("audio.endpoint", "absent");
  const std::string text = "GetDefaultAudioEndpoint failed,hr:-2147023728\n";
  CapturedLog log;
  float level = 0.25f;
  EXPECT_FALSE(actions::GetSystemVolume(level));
  EXPECT_EQ(0.25f, level);
  EXPECT_FALSE(actions::UnmuteSystemAudio());
  EXPECT_FALSE(actions::SetSystemVolume(0.5f));
  actions::ApplyVolumeRequest(0);
  actions::ApplyVolumeRequest(255);
  EXPECT_EQ((std::vector<std::string>{text, text, text, text, text}), log.Messages());
}

// An output that is there but will not change its volume: on Linux the
// simulated one with "audio.set = fails"; on Windows Wine's endpoint on a null
// ALSA device, whose volume control refuses SetMasterVolumeLevelScalar with
// E_NOTIMPL (tests/wine/screen_capture_test.sh gives the test one and sets
// VARNEL_TEST_AUDIO_ENDPOINT=refuses-set). The whole Core Audio path runs.
TEST(VolumeRequestTest, AReachableOutputThatRefusesEverySet) {
  TestPc pc;
  if (TestPc::Simulated()) {
    pc.SetSetting("audio.set", "fails");
    pc.SetSetting("audio.volume", "0.25");
  } else {
    const char* endpoint = std::getenv("VARNEL_TEST_AUDIO_ENDPOINT");
    if (endpoint == nullptr || std::string(endpoint) != "refuses-set") {
      GTEST_SKIP() << "needs an audio output that refuses sets (tests/wine/screen_capture_test.sh)";
    }
  }
  CapturedLog log;
  EXPECT_TRUE(actions::UnmuteSystemAudio());
  float level = -1.0f;
  ASSERT_TRUE(actions::GetSystemVolume(level));
  EXPECT_GE(level, 0.0f);
  EXPECT_LE(level, 1.0f);
  ASSERT_TRUE(actions::SetSystemVolume(1.0f)) << ::testing::PrintToString(log.Messages());
  auto messages = log.Take();
  ASSERT_EQ(4u, messages.size()) << ::testing::PrintToString(messages);
  EXPECT_EQ("system has already unmuted\n", messages[0]);
  EXPECT_EQ(0u, messages[1].find("Current volume in dB is: ")) << messages[1];
  char current[64];
  std::snprintf(current, sizeof current, "Current volume is: %f\n", static_cast<double>(level));
  EXPECT_EQ(current, messages[2]);
  EXPECT_EQ("SetMasterVolumeLevelScalar(1.000000) failed,hr:-2147467263\n", messages[3]);
  float after = -1.0f;
  ASSERT_TRUE(actions::GetSystemVolume(after));
  EXPECT_EQ(level, after) << "the refused set leaves the volume";
}

// Every volume operation initialises COM on its thread and uninitialises it
// once before returning, also when the endpoint cannot be reached: the thread
// is left without an apartment, so a caller may choose its own.
TEST(VolumeComTest, EveryOperationLeavesTheThreadWithoutACOMApartment) {
  if (!testing_support::ComApartmentFree().has_value()) GTEST_SKIP() << "no COM on this build";
  ASSERT_TRUE(*testing_support::ComApartmentFree());
  CapturedLog log;  // the operations' failure lines stay out of the file
  float level = 0.0f;
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"UnmuteSystemAudio", [] { actions::UnmuteSystemAudio(); }},
      {"GetSystemVolume", [&] { actions::GetSystemVolume(level); }},
      {"SetSystemVolume", [] { actions::SetSystemVolume(0.5f); }},
      {"ApplyVolumeRequest", [] { actions::ApplyVolumeRequest(40); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    EXPECT_TRUE(*testing_support::ComApartmentFree());
  }
}

}  // namespace
