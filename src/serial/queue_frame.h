// Framing a payload and appending it to a port's outgoing queue. Called from
// any thread: the start-up and handshake threads, the report thread and the
// reader threads answering messages.
#pragma once

#include <string>

namespace serial {

class SerialPort;

// Frames the payload ("MORVA", four hex digits, the payload) and appends it to
// the port's queue under FrameQueueLock; the port's writer sends it at once.
// A payload above 65,535 bytes, which the length field cannot express, is
// refused with a log line, and so is a frame for a port that has been closed.
// While the peer reads nothing, the port holds at most kMaxQueuedBytes of
// frames and drops its oldest ones, with one log line per burst of drops.
void QueueFrame(SerialPort& port, const std::string& payload);

}  // namespace serial
