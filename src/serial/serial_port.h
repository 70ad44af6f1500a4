// The driver of one candidate COM port: open, 115,200 baud 8-N-1, the queue of
// outgoing frames with its writer thread, and the reader thread procedure.
// Ports are created, opened and closed by the serial link (serial_link.h) on
// the main, handshake and reader threads; frames are queued from any thread.
// The driver itself writes no log lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "serial/frame_assembler.h"

namespace serial {

inline constexpr std::uint32_t kReadChunk = 4096;
inline constexpr std::uint32_t kWriteChunk = 4096;
inline constexpr std::uint32_t kWriterIdleMs = 200;
inline constexpr std::uint32_t kDriverQueueSize = 65536;
inline constexpr std::uint32_t kBaudRate = 115200;
// Bytes of frames a port holds at most while its peer reads nothing; beyond
// it the oldest frames are dropped (the newest reports are the ones worth
// sending once the peer reads again).
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{1} << 20;

// One queued frame, built by QueueFrame (frame_assembler.h).
struct OutgoingFrame {
  std::uint8_t present = 1;
  std::int32_t payloadLength = 0;
  std::int32_t frameLength = 0;  // payloadLength + 9
  std::vector<char> data;        // the whole frame: 9-byte header, then the payload
  char header[10] = {};          // the header again, zero-terminated
};

// Guards the queues of all ports together (one process-wide, non-recursive lock).
std::mutex& FrameQueueLock();

// The sizes of the writes WriteBytes issues for `length` bytes, in order:
// every whole 4,096-byte chunk, then the remainder, which may be 0 (a
// zero-length write is issued all the same).
std::vector<std::uint32_t> WriteChunks(std::uint32_t length);

// The driver queue size to ask for: the requested size, or the driver's
// maximum when it reports a nonzero maximum below it.
std::uint32_t ChooseQueueSize(std::uint32_t requested, std::uint32_t driverMaximum);

// The settings ApplyLineSettings writes: those read from the driver, with
// 115,200 baud, 8 data bits, no parity, one stop bit, binary mode and parity
// checking on; flow control and the special characters stay as read.
platform::serial::LineSettings LinkLineSettings(platform::serial::LineSettings read);

class SerialPort {
 public:
  SerialPort();
  // Stops the writer and closes the device if that has not been done.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device by its listed name (exclusive, overlapped on Windows)
  // and sets name. False with lastError set when it cannot be opened.
  bool Open(const std::string& portName);

  // Reads the driver's settings, sets 115,200 8-N-1 (LinkLineSettings) and
  // calls Configure. A failure closes the port.
  bool ApplyLineSettings();

  // Applies the settings and time-outs, sizes the driver queues, purges them,
  // waits for received characters only, and starts the writer thread. A
  // failure closes the port.
  bool Configure(const platform::serial::LineSettings& settings);

  // Stops the writer thread, drops frames still queued, closes the device and
  // empties name. The reader thread must have been stopped before (its stop
  // flag, then InterruptWait). False with lastError set when closing failed.
  bool Close();

  // Aborts the one operation in progress: a read, else a write, else a wait.
  bool AbortPending();

  // Writes `length` bytes in the chunks of WriteChunks. A failed chunk sets
  // lastError and the result false; the following chunks are written all the
  // same, except when the writer is being stopped.
  bool WriteBytes(const char* data, std::uint32_t length);

  // Makes the reader's wait for characters, in progress or to come, end at
  // once; used to stop the reader thread.
  void InterruptWait();

  // The port's name; empty before Open and after a successful Close.
  std::string Name() const;

  // Reads and clears the device's error state into commErrors and comStat.
  void ClearCommError();

  // What AppendFrameLocked did.
  struct AppendResult {
    bool queued = false;     // false once the port has been closed
    bool dropBegan = false;  // the first frames of a burst were dropped to make room
  };

  // Called by QueueFrame with FrameQueueLock held: appends a frame and wakes
  // the writer. When the frames held would exceed kMaxQueuedBytes, the oldest
  // are dropped first. A burst of drops ends when the writer takes a frame
  // again, so the caller can log one line per burst.
  AppendResult AppendFrameLocked(OutgoingFrame frame);

  std::atomic<std::uint32_t> lastError{0};
  std::atomic<std::uint32_t> commErrors{0};
  std::atomic<std::uint32_t> reading{0};
  std::atomic<std::uint32_t> writing{0};
  std::atomic<std::uint32_t> waiting{0};
  std::uint32_t inQueueSize = kDriverQueueSize;
  std::uint32_t outQueueSize = kDriverQueueSize;
  // Reads return at once with what is buffered; writes have no time limit.
  platform::serial::Timeouts timeouts{0xFFFFFFFFu, 0, 0, 0, 0};
  // The device always opens for overlapped I/O on Windows: 1 once open.
  std::atomic<std::uint32_t> overlappedMode{0};
  // The open device: its handle and, on Windows, the three overlapped records
  // with their events.
  platform::serial::Device device;

  // The last status from ClearCommError.
  platform::serial::Status ComStat() const;

 private:
  friend void SerialWriterThread(SerialPort& port);
  friend class WriterExit;

  void SetName(const std::string& value);
  void StopWriter();
  void Fail(const base::Error& error) { lastError = static_cast<std::uint32_t>(error.code); }

  mutable std::mutex nameLock_;
  std::string name_;
  mutable std::mutex statusLock_;
  platform::serial::Status comStat_;

  // Guarded by FrameQueueLock.
  std::deque<OutgoingFrame> queue_;
  std::size_t queuedBytes_ = 0;  // frameLength of every frame in queue_
  bool dropping_ = false;        // frames were dropped since the writer last took one
  bool closed_ = false;
  std::condition_variable queueReady_;

  std::atomic<bool> stopWriter_{false};
  // Cleared by the writer thread as it leaves, so that StopWriter knows when
  // to stop aborting its writes.
  std::mutex writerExitLock_;
  std::condition_variable writerExited_;
  bool writerRunning_ = false;
  std::thread writerThread_;
};

// The writer: takes the oldest frame under FrameQueueLock and writes it;
// waits at most 200 ms at a time while the queue is empty, and is woken by
// QueueFrame. Ends when Close stops it.
void SerialWriterThread(SerialPort& port);

// What the reader thread does with what it receives.
struct ReaderHooks {
  // Handed to the port's FrameAssembler: ParseCommData in the service.
  FrameAssembler::Dispatch dispatch;
  // Called after a Feed that dispatched a message successfully (the link's
  // confirmation step); may be empty.
  std::function<void(SerialPort& port)> onDispatched;
};

// The reader: waits for received characters, reads them in chunks of 4,096
// bytes and feeds them to its own FrameAssembler. Ends when `stop` is set (set
// it, then call the port's InterruptWait) or the port's name is empty. Never
// ends because of an I/O error.
void SerialReaderThread(SerialPort& port, const std::atomic<bool>& stop, ReaderHooks hooks);

}  // namespace serial
