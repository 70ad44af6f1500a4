// Serial ports on Windows: the Win32 communications API, overlapped I/O with
// one OVERLAPPED record and manual-reset event each for reads, writes and the
// wait for communication events.
#include "platform/serial.h"

#include <windows.h>

#include <cctype>
#include <cstring>

#include "platform/win32/win_error.h"

namespace platform::serial {

namespace {

base::Error Last(const char* operation) { return win32::LastError(operation); }

// Keeps the record's event for the next call and clears the rest, as a fresh
// overlapped call needs.
void Rearm(OVERLAPPED& ov) {
  HANDLE event = ov.hEvent;
  std::memset(&ov, 0, sizeof ov);
  ov.hEvent = event;
  ResetEvent(event);
}

LineSettings FromDcb(const DCB& d) {
  LineSettings s;
  s.length = d.DCBlength;
  s.baudRate = d.BaudRate;
  s.binary = static_cast<std::uint8_t>(d.fBinary);
  s.parityCheck = static_cast<std::uint8_t>(d.fParity);
  s.outxCtsFlow = static_cast<std::uint8_t>(d.fOutxCtsFlow);
  s.outxDsrFlow = static_cast<std::uint8_t>(d.fOutxDsrFlow);
  s.dtrControl = static_cast<std::uint8_t>(d.fDtrControl);
  s.dsrSensitivity = static_cast<std::uint8_t>(d.fDsrSensitivity);
  s.txContinueOnXoff = static_cast<std::uint8_t>(d.fTXContinueOnXoff);
  s.outX = static_cast<std::uint8_t>(d.fOutX);
  s.inX = static_cast<std::uint8_t>(d.fInX);
  s.errorCharReplace = static_cast<std::uint8_t>(d.fErrorChar);
  s.nullStrip = static_cast<std::uint8_t>(d.fNull);
  s.rtsControl = static_cast<std::uint8_t>(d.fRtsControl);
  s.abortOnError = static_cast<std::uint8_t>(d.fAbortOnError);
  s.dummy2 = d.fDummy2;
  s.reserved = d.wReserved;
  s.xonLim = d.XonLim;
  s.xoffLim = d.XoffLim;
  s.byteSize = d.ByteSize;
  s.parity = d.Parity;
  s.stopBits = d.StopBits;
  s.xonChar = d.XonChar;
  s.xoffChar = d.XoffChar;
  s.errorChar = d.ErrorChar;
  s.eofChar = d.EofChar;
  s.evtChar = d.EvtChar;
  s.reserved1 = d.wReserved1;
  return s;
}

DCB ToDcb(const LineSettings& s) {
  DCB d{};
  d.DCBlength = s.length;
  d.BaudRate = s.baudRate;
  d.fBinary = s.binary & 1u;
  d.fParity = s.parityCheck & 1u;
  d.fOutxCtsFlow = s.outxCtsFlow & 1u;
  d.fOutxDsrFlow = s.outxDsrFlow & 1u;
  d.fDtrControl = s.dtrControl & 3u;
  d.fDsrSensitivity = s.dsrSensitivity & 1u;
  d.fTXContinueOnXoff = s.txContinueOnXoff & 1u;
  d.fOutX = s.outX & 1u;
  d.fInX = s.inX & 1u;
  d.fErrorChar = s.errorCharReplace & 1u;
  d.fNull = s.nullStrip & 1u;
  d.fRtsControl = s.rtsControl & 3u;
  d.fAbortOnError = s.abortOnError & 1u;
  d.fDummy2 = s.dummy2 & 0x1FFFFu;
  d.wReserved = s.reserved;
  d.XonLim = s.xonLim;
  d.XoffLim = s.xoffLim;
  d.ByteSize = s.byteSize;
  d.Parity = s.parity;
  d.StopBits = s.stopBits;
  d.XonChar = s.xonChar;
  d.XoffChar = s.xoffChar;
  d.ErrorChar = s.errorChar;
  d.EofChar = s.eofChar;
  d.EvtChar = s.evtChar;
  d.wReserved1 = s.reserved1;
  return d;
}


}  // namespace

struct Device::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED readOverlapped{};
  OVERLAPPED writeOverlapped{};
  OVERLAPPED waitOverlapped{};
  // Set by InterruptWait and never reset: a wait that begins after the
  // interrupt must not block either.
  HANDLE interruptEvent = nullptr;

  bool CloseEvents() {
    bool ok = true;
    for (HANDLE* e : {&readOverlapped.hEvent, &writeOverlapped.hEvent, &waitOverlapped.hEvent, &interruptEvent}) {
      if (*e == nullptr) continue;
      if (CloseHandle(*e)) {
        *e = nullptr;
      } else {
        ok = false;
      }
    }
    return ok;
  }

  // Waits for an overlapped call that returned ERROR_IO_PENDING.
  base::Result<std::uint32_t> Complete(OVERLAPPED& ov) {
    DWORD n = 0;
    if (!GetOverlappedResult(handle, &ov, &n, TRUE)) return Last("GetOverlappedResult");
    return static_cast<std::uint32_t>(n);
  }
};

Device::Device() : impl_(std::make_unique<Impl>()) {}

Device::~Device() {
  impl_->CloseEvents();
  if (impl_->handle != INVALID_HANDLE_VALUE) CloseHandle(impl_->handle);
}

base::Result<void> Device::Open(const std::string& name) {
  if (impl_->handle != INVALID_HANDLE_VALUE) {
    return base::MakeError(base::ErrorKind::InvalidArgument, "CreateFileA", "already open");
  }
  const std::string path = DevicePath(name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Last("CreateFileA");
  impl_->handle = h;
  for (HANDLE* e : {&impl_->readOverlapped.hEvent, &impl_->writeOverlapped.hEvent,
                    &impl_->waitOverlapped.hEvent, &impl_->interruptEvent}) {
    *e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (*e == nullptr) {
      auto error = Last("CreateEventA");
      impl_->CloseEvents();
      CloseHandle(impl_->handle);
      impl_->handle = INVALID_HANDLE_VALUE;
      return error;
    }
  }
  return base::Ok();
}

bool Device::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

base::Result<LineSettings> Device::GetState() {
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(impl_->handle, &d)) return Last("GetCommState");
  return FromDcb(d);
}

base::Result<void> Device::SetState(const LineSettings& settings) {
  DCB d = ToDcb(settings);
  if (!SetCommState(impl_->handle, &d)) return Last("SetCommState");
  return base::Ok();
}

base::Result<void> Device::SetTimeouts(const Timeouts& t) {
  COMMTIMEOUTS c{t.readIntervalTimeout, t.readTotalTimeoutMultiplier, t.readTotalTimeoutConstant,
                 t.writeTotalTimeoutMultiplier, t.writeTotalTimeoutConstant};
  if (!SetCommTimeouts(impl_->handle, &c)) return Last("SetCommTimeouts");
  return base::Ok();
}

base::Result<Properties> Device::GetProperties() {
  COMMPROP p{};
  if (!GetCommProperties(impl_->handle, &p)) return Last("GetCommProperties");
  return Properties{p.dwMaxTxQueue, p.dwMaxRxQueue};
}

base::Result<void> Device::SetupQueues(std::uint32_t inQueue, std::uint32_t outQueue) {
  if (!SetupComm(impl_->handle, inQueue, outQueue)) return Last("SetupComm");
  return base::Ok();
}

base::Result<void> Device::Purge(std::uint32_t flags) {
  if (!PurgeComm(impl_->handle, flags)) return Last("PurgeComm");
  // Windows ends a pending write here; Wine's driver leaves a write that flow
  // control holds pending, so it is cancelled too (ERROR_NOT_FOUND, nothing
  // done, when no write is pending).
  if ((flags & kPurgeTxAbort) != 0) CancelIoEx(impl_->handle, &impl_->writeOverlapped);
  return base::Ok();
}

base::Result<void> Device::SetEventMask(std::uint32_t mask) {
  if (!SetCommMask(impl_->handle, mask)) return Last("SetCommMask");
  return base::Ok();
}

base::Result<std::uint32_t> Device::WaitEvent() {
  if (WaitForSingleObject(impl_->interruptEvent, 0) == WAIT_OBJECT_0) return std::uint32_t{0};
  OVERLAPPED& ov = impl_->waitOverlapped;
  Rearm(ov);
  // The system writes the mask when the wait completes, so it must outlive
  // the pending call: every path below waits for completion before returning.
  DWORD mask = 0;
  if (WaitCommEvent(impl_->handle, &mask, &ov)) return static_cast<std::uint32_t>(mask);
  if (GetLastError() != ERROR_IO_PENDING) return Last("WaitCommEvent");
  HANDLE both[2] = {ov.hEvent, impl_->interruptEvent};
  const DWORD which = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  if (which == WAIT_OBJECT_0 + 1) {
    // A new mask completes the pending wait on Windows; Wine's driver leaves
    // it pending, so it is also cancelled (a no-op once it has completed).
    SetCommMask(impl_->handle, 0);
    CancelIoEx(impl_->handle, &ov);
    DWORD n = 0;
    GetOverlappedResult(impl_->handle, &ov, &n, TRUE);
    return std::uint32_t{0};
  }
  auto done = impl_->Complete(ov);
  if (!done) return done.error();
  return static_cast<std::uint32_t>(mask);
}

void Device::InterruptWait() {
  if (impl_->interruptEvent != nullptr) SetEvent(impl_->interruptEvent);
}

base::Result<std::uint32_t> Device::Read(void* buffer, std::uint32_t size) {
  OVERLAPPED& ov = impl_->readOverlapped;
  Rearm(ov);
  DWORD n = 0;
  if (ReadFile(impl_->handle, buffer, size, &n, &ov)) return static_cast<std::uint32_t>(n);
  if (GetLastError() != ERROR_IO_PENDING) return Last("ReadFile");
  return impl_->Complete(ov);
}

base::Result<std::uint32_t> Device::Write(const void* data, std::uint32_t size) {
  OVERLAPPED& ov = impl_->writeOverlapped;
  Rearm(ov);
  DWORD n = 0;
  if (WriteFile(impl_->handle, data, size, &n, &ov)) return static_cast<std::uint32_t>(n);
  if (GetLastError() != ERROR_IO_PENDING) return Last("WriteFile");
  return impl_->Complete(ov);
}

base::Result<ErrorState> Device::ClearErrors() {
  DWORD errors = 0;
  COMSTAT st{};
  if (!ClearCommError(impl_->handle, &errors, &st)) return Last("ClearCommError");
  ErrorState out;
  out.errors = errors;
  out.status.ctsHold = st.fCtsHold != 0;
  out.status.dsrHold = st.fDsrHold != 0;
  out.status.rlsdHold = st.fRlsdHold != 0;
  out.status.xoffHold = st.fXoffHold != 0;
  out.status.xoffSent = st.fXoffSent != 0;
  out.status.eof = st.fEof != 0;
  out.status.txim = st.fTxim != 0;
  out.status.inQueue = st.cbInQue;
  out.status.outQueue = st.cbOutQue;
  return out;
}

base::Result<void> Device::Close() {
  bool ok = impl_->CloseEvents();
  base::Error error = base::MakeOsError("CloseHandle", 0, "");
  if (!ok) error = Last("CloseHandle");
  if (impl_->handle != INVALID_HANDLE_VALUE) {
    if (CloseHandle(impl_->handle)) {
      impl_->handle = INVALID_HANDLE_VALUE;
    } else if (ok) {
      error = Last("CloseHandle");
      ok = false;
    }
  }
  if (!ok) return error;
  return base::Ok();
}

std::string DevicePath(const std::string& portName) {
  // "COM" and a number of 10 or more, in any case.
  if (portName.size() < 5) return portName;
  if (std::toupper(static_cast<unsigned char>(portName[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(portName[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(portName[2])) != 'M') {
    return portName;
  }
  for (std::size_t i = 3; i < portName.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(portName[i]))) return portName;
  }
  std::size_t first = 3;
  while (first + 1 < portName.size() && portName[first] == '0') ++first;
  if (portName.size() - first < 2) return portName;  // COM1 to COM9 need no prefix
  return "\\\\.\\" + portName;
}

}  // namespace platform::serial
