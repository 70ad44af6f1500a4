// The local client server: a TCP server on 127.0.0.1:9090 for PC-side
// applications. Their coordinate data goes to the mainboard on the TV command
// channel; their answers to relayed 0x70 data are handled here. One accepting
// thread and one thread per client; the relay itself runs on the main thread
// (RelayToClients).
#pragma once

#include <cstddef>
#include <cstdint>

namespace server {

inline constexpr const char* kListenAddress = "127.0.0.1";
inline constexpr std::uint16_t kListenPort = 9090;
inline constexpr int kBacklog = 5;
// Pause after each packet a client thread has handled.
inline constexpr std::uint32_t kPacketPauseMs = 20;
// How long the rest of a begun packet may take to arrive before it is given up.
inline constexpr std::uint32_t kRestOfPacketMs = 1000;
// The longest one send may wait for a client that does not read.
inline constexpr std::uint32_t kSendTimeoutMs = 500;
// Transmissions of one relay packet to a client before it is dropped.
inline constexpr std::int32_t kMaxTransmissions = 3;
// Clients served at once, one thread each; a further connection is accepted,
// logged and closed, so no number of connections can exhaust the process.
inline constexpr std::size_t kMaxClients = 32;
// A connection that has sent no whole packet for this long is closed.
inline constexpr std::uint32_t kIdleLimitMs = 60000;
// Once the peer has gone, how long its thread may still spend on the packets
// it sent before (handled without the packet pause).
inline constexpr std::uint32_t kGonePeerMs = 500;

// The bounds the server works with: the service uses these values, tests
// pass smaller ones to see them act.
struct ServerLimits {
  std::size_t maxClients = kMaxClients;
  std::uint32_t idleLimitMs = kIdleLimitMs;
};

// Starts the socket-server thread (Winsock 1.1, then varnelServer_SocketStart)
// and returns once the server listens (true) or could not bind or listen
// (false, logged; the thread has ended). At most one server runs at a time.
bool StartSocketServer(const ServerLimits& limits = ServerLimits{});

// Ends the server and every client: closes the listening socket, ends the
// connections, joins all threads and empties ClientList. The service never
// calls it; tests do. Not on a client thread.
void StopSocketServer();

// Client threads started and not yet joined (each is joined soon after its
// client has gone). For tests and load drivers.
std::size_t ClientThreadCount();

// Binds, listens and accepts until StopSocketServer. Runs on the server thread.
void varnelServer_SocketStart();

// Writes client data (length bytes of 8-byte groups; kind 0 normal, 1
// special) to the TV command channel as reports of at most seven groups,
// scaled to the primary display. Called from the client threads.
void VarnelServer_WriteMorvaData(const std::uint8_t* data, std::int32_t length, int kind);

}  // namespace server
