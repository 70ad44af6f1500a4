// The far end of a serial device for driver tests: on Linux the master side
// of a pseudo-terminal, whose slave path the service opens as a port. There is
// no such peer on Windows; tests that need one are skipped there.
#pragma once

#include <string>

namespace testing_support {

class SerialPeer {
 public:
  // False where no peer can be made (the Windows build).
  static bool Available();

  SerialPeer();
  ~SerialPeer();
  SerialPeer(const SerialPeer&) = delete;
  SerialPeer& operator=(const SerialPeer&) = delete;

  // The path of the device side, as a port name.
  const std::string& DevicePath() const { return devicePath_; }

  // Writes all bytes to the device side's input.
  bool Write(const std::string& bytes);

  // What the device side sent, until `want` bytes have arrived or timeoutMs passed.
  std::string Read(std::size_t want, int timeoutMs);

  // Everything that arrives within ms milliseconds.
  std::string ReadFor(int ms);

  // True once nobody holds the device side open (it was closed), within timeoutMs.
  bool WaitHangUp(int timeoutMs);

  // True when somebody holds the device side open now.
  bool DeviceOpen();

 private:
  int master_ = -1;
  std::string devicePath_;
};

}  // namespace testing_support
