// The COM-port driver: opening, configuration, the writer and the reader.
#include "serial/serial_port.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/log.h"
#include "platform/clock.h"

namespace serial {

namespace {

// A wait that keeps failing (a device that went away) is retried at this
// pace rather than at once, so that it cannot spin.
constexpr std::uint32_t kFailedWaitPauseMs = 100;
// How often StopWriter aborts the writer's write again until it has left.
constexpr std::uint32_t kStopAbortPauseMs = 10;

}  // namespace

// Tells StopWriter that the writer thread has left, however it leaves.
class WriterExit {
 public:
  explicit WriterExit(SerialPort& port) : port_(port) {}
  ~WriterExit() {
    std::lock_guard<std::mutex> guard(port_.writerExitLock_);
    port_.writerRunning_ = false;
    port_.writerExited_.notify_all();
  }
  WriterExit(const WriterExit&) = delete;
  WriterExit& operator=(const WriterExit&) = delete;

 private:
  SerialPort& port_;
};

std::mutex& FrameQueueLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::uint32_t> WriteChunks(std::uint32_t length) {
  std::vector<std::uint32_t> chunks(length / kWriteChunk, kWriteChunk);
  chunks.push_back(length % kWriteChunk);
  return chunks;
}

std::uint32_t ChooseQueueSize(std::uint32_t requested, std::uint32_t driverMaximum) {
  return (driverMaximum != 0 && driverMaximum < requested) ? driverMaximum : requested;
}

platform::serial::LineSettings LinkLineSettings(platform::serial::LineSettings s) {
  s.length = 28;
  s.baudRate = kBaudRate;
  s.binary = 1;
  s.parityCheck = 1;  // checking on; the parity itself is none
  s.dummy2 = 0;
  s.reserved = 0;
  s.reserved1 = 0;
  s.byteSize = 8;
  s.parity = 0;
  s.stopBits = 0;
  return s;
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
  StopWriter();
  if (device.IsOpen()) device.Close();
}

std::string SerialPort::Name() const {
  std::lock_guard<std::mutex> guard(nameLock_);
  return name_;
}

void SerialPort::SetName(const std::string& value) {
  std::lock_guard<std::mutex> guard(nameLock_);
  name_ = value;
}

platform::serial::Status SerialPort::ComStat() const {
  std::lock_guard<std::mutex> guard(statusLock_);
  return comStat_;
}

void SerialPort::ClearCommError() {
  auto state = device.ClearErrors();
  if (!state) {
    Fail(state.error());
    return;
  }
  std::lock_guard<std::mutex> guard(statusLock_);
  commErrors = state.value().errors;
  comStat_ = state.value().status;
}

bool SerialPort::Open(const std::string& portName) {
  auto opened = device.Open(portName);
  if (!opened) {
    Fail(opened.error());
    return false;
  }
  overlappedMode = 1;
  SetName(portName);
  {
    std::lock_guard<std::mutex> guard(FrameQueueLock());
    closed_ = false;
  }
  return true;
}

bool SerialPort::ApplyLineSettings() {
  auto read = device.GetState();
  if (!read) {
    Fail(read.error());
    Close();
    return false;
  }
  return Configure(LinkLineSettings(read.value()));
}

bool SerialPort::Configure(const platform::serial::LineSettings& settings) {
  base::Result<void> step = device.SetState(settings);
  if (step) step = device.SetTimeouts(timeouts);
  if (step) {
    auto props = device.GetProperties();
    if (props) {
      inQueueSize = ChooseQueueSize(inQueueSize, props.value().maxRxQueue);
      outQueueSize = ChooseQueueSize(outQueueSize, props.value().maxTxQueue);
    } else {
      step = props.error();
    }
  }
  if (step) step = device.SetupQueues(inQueueSize, outQueueSize);
  if (step) step = device.Purge(platform::serial::kPurgeRxClear | platform::serial::kPurgeTxClear);
  if (step) step = device.SetEventMask(platform::serial::kEventRxChar);
  if (!step) {
    Fail(step.error());
    Close();
    return false;
  }
  reading = 0;
  writing = 0;
  waiting = 0;
  StopWriter();  // a second Configure replaces the writer rather than leaking it
  stopWriter_ = false;
  {
    std::lock_guard<std::mutex> guard(writerExitLock_);
    writerRunning_ = true;
  }
  writerThread_ = std::thread(SerialWriterThread, std::ref(*this));
  return true;
}

void SerialPort::StopWriter() {
  if (!writerThread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(FrameQueueLock());
    stopWriter_ = true;
  }
  queueReady_.notify_all();
  // A write that cannot finish (a port held by flow control, a peer that
  // does not read) would hold the writer forever: abort it; later chunks see
  // the stop flag. One abort is not enough: a writer past its stop check but
  // not yet in its write starts that write after the abort, so the abort is
  // repeated until the writer has left.
  {
    std::unique_lock<std::mutex> lock(writerExitLock_);
    while (writerRunning_) {
      if (writing) device.Purge(platform::serial::kPurgeTxAbort);
      writerExited_.wait_for(lock, std::chrono::milliseconds(kStopAbortPauseMs));
    }
  }
  writerThread_.join();
}

bool SerialPort::Close() {
  StopWriter();
  {
    std::lock_guard<std::mutex> guard(FrameQueueLock());
    closed_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    dropping_ = false;
  }
  if (!device.IsOpen()) {
    // Never opened, or closed before: nothing left to fail.
    SetName({});
    return true;
  }
  auto closed = device.Close();
  if (!closed) {
    Fail(closed.error());
    return false;
  }
  overlappedMode = 0;
  SetName({});
  return true;
}

bool SerialPort::AbortPending() {
  base::Result<void> done;
  if (reading) {
    done = device.Purge(platform::serial::kPurgeRxAbort);
  } else if (writing) {
    done = device.Purge(platform::serial::kPurgeTxAbort);
  } else if (waiting) {
    done = device.SetEventMask(0);
  } else {
    return true;
  }
  if (!done) {
    Fail(done.error());
    return false;
  }
  return true;
}

bool SerialPort::WriteBytes(const char* data, std::uint32_t length) {
  writing = 1;
  bool result = true;
  std::uint32_t offset = 0;
  for (std::uint32_t chunk : WriteChunks(length)) {
    if (stopWriter_) {
      result = false;
      break;
    }
    auto written = device.Write(data + offset, chunk);
    if (!written) {
      Fail(written.error());
      result = false;
    }
    offset += chunk;
  }
  writing = 0;
  if (!result) ClearCommError();
  return result;
}

void SerialPort::InterruptWait() { device.InterruptWait(); }

SerialPort::AppendResult SerialPort::AppendFrameLocked(OutgoingFrame frame) {
  AppendResult result;
  if (closed_) return result;
  const auto size = static_cast<std::size_t>(frame.frameLength);
  bool dropped = false;
  while (!queue_.empty() && queuedBytes_ + size > kMaxQueuedBytes) {
    queuedBytes_ -= static_cast<std::size_t>(queue_.front().frameLength);
    queue_.pop_front();
    dropped = true;
  }
  if (dropped && !dropping_) {
    dropping_ = true;
    result.dropBegan = true;
  }
  queuedBytes_ += size;
  queue_.push_back(std::move(frame));
  queueReady_.notify_one();
  result.queued = true;
  return result;
}

void SerialWriterThread(SerialPort& port) {
  WriterExit leaving(port);
  for (;;) {
    OutgoingFrame frame;
    {
      std::unique_lock<std::mutex> lock(FrameQueueLock());
      while (!port.stopWriter_ && port.queue_.empty()) {
        port.queueReady_.wait_for(lock, std::chrono::milliseconds(kWriterIdleMs));
      }
      if (port.stopWriter_) return;
      frame = std::move(port.queue_.front());
      port.queue_.pop_front();
      port.queuedBytes_ -= static_cast<std::size_t>(frame.frameLength);
      port.dropping_ = false;  // the peer reads again: a later overflow is a new burst
    }
    try {
      // The frame is written from its own block; frames above 65,536 bytes
      // cannot be queued, so no copy buffer is needed.
      if (frame.frameLength > 0) {
        port.WriteBytes(frame.data.data(), static_cast<std::uint32_t>(frame.frameLength));
      }
    } catch (const std::exception& e) {
      core::WriteLog("SerialWriterThread %s: %s", port.Name().c_str(), e.what());
    }
  }
}

void SerialReaderThread(SerialPort& port, const std::atomic<bool>& stop, ReaderHooks hooks) {
  FrameAssembler assembler(std::move(hooks.dispatch));
  std::vector<char> buffer(kReadChunk);
  while (!stop && !port.Name().empty()) {
    try {
      port.waiting = 1;
      auto event = port.device.WaitEvent();
      port.waiting = 0;
      std::uint32_t mask = 0;
      if (event) {
        mask = event.value();
      } else {
        port.lastError = static_cast<std::uint32_t>(event.error().code);
        port.ClearCommError();
        if (!stop) platform::clock::SleepMs(kFailedWaitPauseMs);
      }
      if ((mask & platform::serial::kEventRxChar) == 0 || stop) continue;

      port.reading = 1;
      auto read = port.device.Read(buffer.data(), kReadChunk);
      port.reading = 0;
      std::uint32_t count = 0;
      if (read) {
        count = read.value();
      } else {
        port.lastError = static_cast<std::uint32_t>(read.error().code);
      }
      if (count == 0) {
        port.ClearCommError();
        continue;
      }
      if (assembler.Feed(buffer.data(), static_cast<std::int32_t>(count)) && hooks.onDispatched) {
        hooks.onDispatched(port);
      }
    } catch (const std::exception& e) {
      core::WriteLog("SerialReaderThread %s: %s", port.Name().c_str(), e.what());
    }
  }
}

}  // namespace serial
