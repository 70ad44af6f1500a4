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
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(FrameQueueLock());
    queued = port.AppendFrameLocked(std::move(frame));
  }
  if (!queued) {
    core::WriteLog("QueueFrame: port closed, %u-byte payload dropped", static_cast<unsigned>(payload.size()));
  }
}

}  // namespace serial
