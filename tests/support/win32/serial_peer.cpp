// No pseudo-terminals on Windows: the peer is unavailable and its tests skip.
#include "support/serial_peer.h"

namespace testing_support {

bool SerialPeer::Available() { return false; }
SerialPeer::SerialPeer() = default;
SerialPeer::~SerialPeer() = default;
bool SerialPeer::Write(const std::string&) { return false; }
std::string SerialPeer::Read(std::size_t, int) { return {}; }
std::string SerialPeer::ReadFor(int) { return {}; }
bool SerialPeer::WaitHangUp(int) { return false; }
bool SerialPeer::DeviceOpen() { return false; }

}  // namespace testing_support
