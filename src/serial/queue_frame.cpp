// Building an outgoing frame and queueing it.
#include "serial/queue_frame.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "serial/frame_format.h"
#include "serial/serial_port.h"

namespace serial {

void QueueFrame(SerialPort& port, const std::string& payload) {
  if (payload.size() > kMaxPayload) {
    core::WriteLog("QueueFrame refuses a payload of %u bytes, at most %u fit a frame",
                   static_cast<unsigned>(payload.size()), static_cast<unsigned>(kMaxPayload));
    return;
  }
  OutgoingFrame frame;
  frame.payloadLength = static_cast<std::int32_t>(payload.size());
  frame.frameLength = frame.payloadLength + static_cast<std::int32_t>(kHeaderLength);
  frame.data = BuildFrame(payload);
  std::memcpy(frame.header, frame.data.data(), kHeaderLength);
  SerialPort::AppendResult appended;
  {
    std::lock_guard<std::mutex> guard(FrameQueueLock());
    appended = port.AppendFrameLocked(std::move(frame));
  }
  // Logged outside the lock, which every producer of every port waits for.
  if (!appended.queued) {
    core::WriteLog("QueueFrame: port closed, %u-byte payload dropped", static_cast<unsigned>(payload.size()));
  } else if (appended.dropBegan) {
    core::WriteLog("QueueFrame: %s is not read, its queue holds %u bytes at most; dropping its oldest frames",
                   port.Name().c_str(), static_cast<unsigned>(kMaxQueuedBytes));
  }
}

}  // namespace serial
