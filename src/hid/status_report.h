// Status reports to the mainboard on the TV command channel: whether the
// whiteboard applications are installed and running, and the presence code.
// Sent by the main thread and by the local client server's threads.
#pragma once

#include <cstdint>

#include "hid/hid_report.h"

namespace hid {

enum : std::uint8_t {
  kStatusInstalled = 0xC0,     // M scheme: combined state 0
  kStatusUninstalled = 0xC1,   // M scheme: combined state 1
  kStatusSoftRunning = 0xC2,   // M scheme: combined state 2
  kStatusSoftStopped = 0xC3,   // M scheme: combined state 3
  kStatusPresence = 0xC6,
  kStatusChannelUsable = 0xCC,  // M scheme only: sent first when the channel became usable
};

// F1 55 00 01 code, the rest 0.
HidReport BuildStatusReport(std::uint8_t code);

// The log text of a sent code, filled with the write result (at most 99
// characters), e.g. "MORVASOFT_RUN(hid_write返回值为64)". The label is chosen
// by the code byte alone, whatever the scheme. Empty for 0xC6, which is never
// logged; codes outside the table are shown by their value.
std::string StatusLogText(std::uint8_t code, int writeResult);

// Writes the status report when the TV command channel is open and logs it
// under "varnel向Android发送消息" (0xC6 unlogged). Nothing at all when closed.
void SendStatusReport(std::uint8_t code);

}  // namespace hid
