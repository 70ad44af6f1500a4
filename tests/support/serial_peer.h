// The far end of a serial device for driver tests: the master side of a
// pseudo-terminal, whose device side the service opens as a port. On Linux
// the port name is the slave's path. Under Wine it is a COM port that
// run-gtest.sh mapped to a pty whose master tests/wine/pty_peers.py holds and
// serves over loopback TCP (VARNEL_PTY_PEERS); without that server, as on a
// real Windows machine, there is no peer and tests that need one are skipped.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The line settings of the device side as termios holds them.
struct PeerLineState {
  unsigned baud = 0;
  int dataBits = 0;
  char parity = '?';  // 'N', 'E' or 'O'
  int stopBits = 0;
  bool xonOutput = false;  // IXON
  bool xonInput = false;   // IXOFF
  bool rtsCts = false;     // CRTSCTS
};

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

  // The device side's line settings now, and setting them (as another
  // program could have left them before the port is opened).
  PeerLineState LineState();
  bool SetLineState(const PeerLineState& state);

 private:
  std::intptr_t master_ = -1;  // Linux: the pty master; Windows: the socket to the peer server
  std::string devicePath_;
};

}  // namespace testing_support
