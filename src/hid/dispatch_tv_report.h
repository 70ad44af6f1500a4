// The mainboard's commands on the TV command channel: screenshot, resolution,
// recorder, on-screen keyboard, volume, status bar, and the 0x70 data relayed
// to the local clients. Main thread only (the main loop's drain).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hid/hid_report.h"

namespace hid {

// The PC actions the commands carry out, wired once at start-up before the
// main loop runs. An action left empty is not carried out: the command is
// still matched, logged and answered (a screenshot then counts as failed).
struct TvCommandActions {
  std::function<std::string()> makeScreenshotPath;                // "" when no removable drive
  std::function<bool(const std::string& path)> captureScreenshot;  // true when the picture was saved
  std::function<void()> switchResolution;
  std::function<void()> showOnScreenKeyboard;
  std::function<void(std::uint8_t percent)> applyVolumeRequest;  // 0 changes nothing
};

void SetTvCommandActions(TvCommandActions actions);

// Where the mainboard's 0x70 data goes: the local clients, wired once at
// start-up before the main loop runs. Left empty, the data is logged and goes
// nowhere, and no client counts as just connected.
struct TvRelayTarget {
  std::function<void(const HidReport& report)> relayToClients;  // the 0x70 report as it arrived
  std::function<std::uint32_t()> lastClientConnectTick;          // TickCount of the last client, 0 for none
};

void SetTvRelayTarget(TvRelayTarget target);

// Client connections this recent keep the relay-family screenshot and
// resolution commands and the recorder command from acting.
inline constexpr std::uint32_t kClientSettleMs = 1000;

// True when fewer than kClientSettleMs have passed from lastConnect to now
// (unsigned tick difference, so the 49-day wrap does no harm).
bool ClientConnectedRecently(std::uint32_t now, std::uint32_t lastConnect);

// The recorder's uninstall key by architecture (x64 or IA-64: the WOW6432Node one).
std::string RecorderUninstallKey(bool is64Bit);

// The recorder's path from the installer's values: appPath\version\Recorder\Morva.Recorder.exe.
std::string RecorderPath(const std::string& appPath, const std::string& displayVersion);

// Decodes one report and carries it out; a reply is built in `report` itself
// (only the bytes the reply names change) and written on the TV command channel.
void DispatchTvReport(HidReport& report);

}  // namespace hid
