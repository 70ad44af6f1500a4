// The mainboard's two HID channels, process-wide: finding, opening, reading the TV command channel,
// closing, and dropping both on unplug. Opens, reads and closes run on the main thread, writes also
// on socket threads; the device-notification thread only marks the channels closed, and the main
// thread closes them on its next pass (HidChannel says why).
#pragma once

#include <cstdint>
#include <string>

#include "hid/hid_channel.h"
#include "hid/hid_report.h"

namespace hid {

HidChannel& TvChannel();
HidChannel& TouchChannel();

// 1 for the M scheme, 0 for the other; set by every OpenDevice that found a
// device and kept while the channel is closed. 0 until then.
int MScheme();

// Opens the TV command channel if it is not open: the first collection that
// the selection table accepts, after a 2,000 ms pause (on the caller's thread).
void OpenDevice();

// Closes the TV command channel if it is open. Main thread only.
void CloseTvChannel();

// Results of ReadTvReport.
enum : int {
  kReportRead = 1,         // a complete 64-byte report is in the buffer
  kNoReport = 2,           // nothing complete this time, or the channel was just reopened
  kChannelUnavailable = 3  // the channel is closed and could not be opened
};

// Reads at most one report into buffer (a short read leaves its bytes there),
// waiting up to waitMs for one while the channel is open (0: not at all).
// A lost channel, or one the unplug handler marked closed, is closed and
// reopened within the call. While the device is absent an open is tried at
// most every 500 ms; calls in between return 3 at once. Main thread only.
int ReadTvReport(HidReport& buffer, std::uint32_t waitMs = 0);

// Opens the touch-frame channel and runs its opening exchange, which depends
// on the vendor. whiteboardInstalled: the main loop's value, 1 = installed.
// False when it was open already or could not be opened. Main thread only.
bool OpenMorvaTVHIDDevice(int whiteboardInstalled);

// Closes the touch-frame channel if it is open. Main thread only.
void CloseTouchChannel();

// The device-notification handler: when the removed interface is the
// mainboard's, marks both channels closed (the main thread's next
// ReadTvReport and PollTouchChannel close them). Runs on the notification thread.
void OnDeviceRemoved(const std::string& interfaceName);

// Starts the device-notification thread once; it runs for the life of the process.
void StartDeviceNotificationThread();

}  // namespace hid
