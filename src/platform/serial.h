// Serial (COM) ports: open, line settings, time-outs, driver queues, purge,
// the wait for received characters, reads, writes and the error state.
// Windows: the Win32 communications API with overlapped I/O. Linux: termios
// on ttys and ptys, raw, with poll() for the wait.
//
// Threads: on one Device, one reader thread (WaitEvent, Read) and one writer
// thread (Write) may run at the same time; SetEventMask, Purge and
// InterruptWait may be called from any other thread while they run. Open,
// the settings calls and Close are not made while reads or writes run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform::serial {

// The driver's line settings, member for member as the Win32 DCB holds them
// (the bit fields as small integers). On Linux they are read from and written
// to termios; see SetState for what Linux applies.
struct LineSettings {
  std::uint32_t length = 28;          // DCBlength
  std::uint32_t baudRate = 0;         // bits per second
  std::uint8_t binary = 1;            // fBinary
  std::uint8_t parityCheck = 0;       // fParity: parity checking on
  std::uint8_t outxCtsFlow = 0;       // fOutxCtsFlow
  std::uint8_t outxDsrFlow = 0;       // fOutxDsrFlow
  std::uint8_t dtrControl = 0;        // fDtrControl, 2 bits
  std::uint8_t dsrSensitivity = 0;    // fDsrSensitivity
  std::uint8_t txContinueOnXoff = 0;  // fTXContinueOnXoff
  std::uint8_t outX = 0;              // fOutX: XON/XOFF on output
  std::uint8_t inX = 0;               // fInX: XON/XOFF on input
  std::uint8_t errorCharReplace = 0;  // fErrorChar
  std::uint8_t nullStrip = 0;         // fNull
  std::uint8_t rtsControl = 0;        // fRtsControl, 2 bits
  std::uint8_t abortOnError = 0;      // fAbortOnError
  std::uint32_t dummy2 = 0;           // fDummy2, 17 bits
  std::uint16_t reserved = 0;         // wReserved
  std::uint16_t xonLim = 0;
  std::uint16_t xoffLim = 0;
  std::uint8_t byteSize = 8;          // data bits
  std::uint8_t parity = 0;            // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t stopBits = 0;          // 0 one, 1 one and a half, 2 two
  char xonChar = 0x11;
  char xoffChar = 0x13;
  char errorChar = 0;
  char eofChar = 0;
  char evtChar = 0;
  std::uint16_t reserved1 = 0;        // wReserved1
};

// COMMTIMEOUTS, in milliseconds.
struct Timeouts {
  std::uint32_t readIntervalTimeout = 0;
  std::uint32_t readTotalTimeoutMultiplier = 0;
  std::uint32_t readTotalTimeoutConstant = 0;
  std::uint32_t writeTotalTimeoutMultiplier = 0;
  std::uint32_t writeTotalTimeoutConstant = 0;
};

// The driver's limits from COMMPROP; 0 means "no maximum reported".
struct Properties {
  std::uint32_t maxTxQueue = 0;
  std::uint32_t maxRxQueue = 0;
};

// COMSTAT: hold flags and the byte counts in the driver's queues.
struct Status {
  bool ctsHold = false;
  bool dsrHold = false;
  bool rlsdHold = false;
  bool xoffHold = false;
  bool xoffSent = false;
  bool eof = false;
  bool txim = false;
  std::uint32_t inQueue = 0;
  std::uint32_t outQueue = 0;
};

// What ClearCommError returns: the error flags (CE_*) and the status.
struct ErrorState {
  std::uint32_t errors = 0;
  Status status;
};

// Event mask bit: a character was received (EV_RXCHAR).
inline constexpr std::uint32_t kEventRxChar = 0x0001;

// Purge flags, as PurgeComm takes them.
inline constexpr std::uint32_t kPurgeTxAbort = 0x0001;
inline constexpr std::uint32_t kPurgeRxAbort = 0x0002;
inline constexpr std::uint32_t kPurgeTxClear = 0x0004;
inline constexpr std::uint32_t kPurgeRxClear = 0x0008;

// One open serial device. Every failure carries the OS error code (GetLastError
// or errno) in Error::code. Not copyable; closes itself when destroyed.
class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens the device for reading and writing, exclusively, existing devices
  // only (Windows: overlapped I/O, and the three events of the read, write and
  // wait records). `name` goes through DevicePath first. On failure nothing
  // stays open.
  base::Result<void> Open(const std::string& name);
  bool IsOpen() const;

  // GetCommState / SetCommState. On Linux SetState applies the baud rate, data
  // bits, parity and stop bits and always makes the line raw with no flow
  // control of any kind (no XON/XOFF, no RTS/CTS); the other members are kept
  // only as far as termios can hold them.
  base::Result<LineSettings> GetState();
  base::Result<void> SetState(const LineSettings& settings);

  // SetCommTimeouts. The service sets "return at once with what is buffered"
  // for reads and no limit for writes, which is what the Linux backend does
  // whatever is set.
  base::Result<void> SetTimeouts(const Timeouts& timeouts);

  // GetCommProperties. Linux reports no maxima.
  base::Result<Properties> GetProperties();

  // SetupComm with the driver's queue sizes in bytes (no effect on Linux,
  // whose tty buffers are fixed).
  base::Result<void> SetupQueues(std::uint32_t inQueue, std::uint32_t outQueue);

  // PurgeComm with kPurge* flags. An abort ends the read or write in progress
  // with an error.
  base::Result<void> Purge(std::uint32_t flags);

  // SetCommMask. A mask of 0 makes a wait in progress end with 0.
  base::Result<void> SetEventMask(std::uint32_t mask);

  // WaitCommEvent: blocks, without using processor time, until an event of
  // the mask happens and returns the events seen. Returns 0 when the wait was
  // ended by SetEventMask or InterruptWait. Fails at once when the mask is 0,
  // and when the device is gone (Linux: the far end of a pty was closed, code EIO).
  base::Result<std::uint32_t> WaitEvent();

  // Ends a wait in progress and makes every later WaitEvent return 0 at once.
  // For stopping the reader thread; cannot be undone.
  void InterruptWait();

  // ReadFile: at most `size` bytes of what the driver holds now, possibly none.
  base::Result<std::uint32_t> Read(void* buffer, std::uint32_t size);

  // WriteFile of all `size` bytes, without a time limit; a zero-length write
  // is issued as well. Returns the bytes written.
  base::Result<std::uint32_t> Write(const void* data, std::uint32_t size);

  // ClearCommError: reads and clears the device's error state.
  base::Result<ErrorState> ClearErrors();

  // Closes the events and the device. On Windows a device whose handle does
  // not close stays counted as open; Linux releases it whatever close reports.
  base::Result<void> Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The path Open uses for a listed port name. Windows: ports above COM9 need
// the device namespace, "\\.\COM10"; other names as given. Linux: as given
// (a registry value such as /dev/pts/3 is already a path).
std::string DevicePath(const std::string& portName);

}  // namespace platform::serial
