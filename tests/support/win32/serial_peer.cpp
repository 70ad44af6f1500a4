// The peer of a COM port under Wine: a client of tests/wine/pty_peers.py,
// which holds the master side of the pty that run-gtest.sh mapped to the
// port. Its address comes in VARNEL_PTY_PEERS ("127.0.0.1:PORT"); without it
// (a real Windows machine) there is no peer.
#include "support/serial_peer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/wait_until.h"

namespace testing_support {

namespace {

SOCKET Socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// A variable that is set but empty counts as not set.
const char* ServerAddress() {
  const char* address = std::getenv("VARNEL_PTY_PEERS");
  return address != nullptr && *address != '\0' ? address : nullptr;
}

// send may accept only part of the data, so the loop goes on from the first unsent byte. On false,
// some of the bytes may already have gone out.
bool SendAll(SOCKET s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = ::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line of the server's answer, without its line feed; empty on failure.
std::string ReceiveLine(SOCKET s) {
  std::string line;
  char c = 0;
  // Takes one byte at a time so that nothing after the line feed is consumed: in Read the payload
  // follows directly on the same stream. A line cut off by the end of the connection is dropped,
  // not returned in part.
  while (::recv(s, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// Returns fewer than count bytes when the connection ends or fails first.
std::string ReceiveExactly(SOCKET s, std::size_t count) {
  std::string data(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const int n = ::recv(s, &data[done], static_cast<int>(count - done), 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

}  // namespace

bool SerialPeer::Available() {
  if (ServerAddress() == nullptr) return false;
  // Winsock is started once per process, on the first call that finds an address, and the result
  // is kept for later calls.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SerialPeer::SerialPeer() {
  if (!Available()) throw std::runtime_error("no pty peer server (VARNEL_PTY_PEERS)");
  const std::string address = ServerAddress();
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("VARNEL_PTY_PEERS is not host:port");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::atoi(address.c_str() + colon + 1)));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) {
    throw std::runtime_error("VARNEL_PTY_PEERS: bad address");
  }
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  master_ = static_cast<std::intptr_t>(s);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    throw std::runtime_error("cannot reach the pty peer server");
  }
  // Commands are short and wait for an answer, and Write sends its header and its payload
  // separately. Without this, the second small send could be held back until the first is
  // acknowledged.
  BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  // The server speaks first: one line with the port's name, before any command. This line must be
  // read here, or it would be taken for the answer to the first command. Text that does not start
  // with "COM" is treated as a refusal and goes into the exception.
  devicePath_ = ReceiveLine(s);
  if (devicePath_.rfind("COM", 0) != 0) throw std::runtime_error("no free COM port: " + devicePath_);
}

SerialPeer::~SerialPeer() {
  if (master_ != -1) ::closesocket(Socket(master_));
}

// For "hello" this sends "W 5", a line feed and the five bytes, then waits for the line "OK". The
// length lets the payload hold any byte, line feeds included.
bool SerialPeer::Write(const std::string& bytes) {
  const SOCKET s = Socket(master_);
  if (!SendAll(s, "W " + std::to_string(bytes.size()) + "\n") || !SendAll(s, bytes)) return false;
  return ReceiveLine(s) == "OK";
}

// The server keeps the time limit; the receives here simply block until it answers. With want 10,
// an answer of "7" is followed by exactly 7 bytes, which must all be read to keep the stream in
// step for the next command.
std::string SerialPeer::Read(std::size_t want, int timeoutMs) {
  const SOCKET s = Socket(master_);
  if (!SendAll(s, "R " + std::to_string(want) + " " + std::to_string(timeoutMs) + "\n")) return {};
  const std::string count = ReceiveLine(s);
  if (count.empty()) return {};
  return ReceiveExactly(s, static_cast<std::size_t>(std::stoull(count)));
}

// The largest possible count is never reached, so only the time limit ends the read.
std::string SerialPeer::ReadFor(int ms) { return Read(static_cast<std::size_t>(-1), ms); }

bool SerialPeer::DeviceOpen() {
  const SOCKET s = Socket(master_);
  return SendAll(s, "H\n") && ReceiveLine(s) == "1";
}

bool SerialPeer::WaitHangUp(int timeoutMs) {
  // Each poll is a full question and answer with the server, repeated at the default interval of
  // WaitUntil.
  return WaitUntil([this] { return !DeviceOpen(); }, timeoutMs);
}

PeerLineState SerialPeer::LineState() {
  PeerLineState state;
  const SOCKET s = Socket(master_);
  // If the command cannot be sent, the caller gets the defaults, recognisable by baud 0 and parity
  // '?'.
  if (!SendAll(s, "T\n")) return state;
  std::istringstream fields(ReceiveLine(s));
  int ixon = 0;
  int ixoff = 0;
  int crtscts = 0;
  // The order is fixed by the protocol: "9600 8 N 1 0 0 1" reads as 9600 baud, 8 data bits, no
  // parity, 1 stop bit and only rtsCts on.
  fields >> state.baud >> state.dataBits >> state.parity >> state.stopBits >> ixon >> ixoff >> crtscts;
  state.xonOutput = ixon != 0;
  state.xonInput = ixoff != 0;
  state.rtsCts = crtscts != 0;
  return state;
}

bool SerialPeer::SetLineState(const PeerLineState& state) {
  const SOCKET s = Socket(master_);
  std::ostringstream command;
  // The fields go out in the same order in which LineState reads them.
  command << "S " << state.baud << ' ' << state.dataBits << ' ' << state.parity << ' ' << state.stopBits << ' '
          << (state.xonOutput ? 1 : 0) << ' ' << (state.xonInput ? 1 : 0) << ' ' << (state.rtsCts ? 1 : 0) << '\n';
  return SendAll(s, command.str()) && ReceiveLine(s) == "OK";
}

}  // namespace testing_support
