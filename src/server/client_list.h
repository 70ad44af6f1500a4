// The local clients: one ClientRecord per accepted connection, the list the
// relay of the TV command channel walks, the last relay packet and the tick
// of the last connection. Shared by the accepting thread, the client threads
// and the main thread (the relay).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hid/dispatch_tv_report.h"
#include "platform/sockets.h"

namespace server {

// A relay packet (at most 64 bytes); length 0 when there is none.
struct RelayPacket {
  std::array<std::uint8_t, 64> bytes{};
  std::size_t length = 0;
};

struct ClientRecord {
  platform::sockets::Socket connection;  // closed when the last reference goes
  platform::sockets::PeerAddress address;  // for the log line only
  // 0 = no relay packet awaits this client's answer; else how often the
  // current one has been sent to it. Guarded by RelayLock.
  std::int32_t sendCount = 0;
  // The relay packet this client was sent and has not confirmed: what a
  // rejection makes the server send again. Kept per client because the
  // shared LastRelayPacket is emptied by any client's confirmation and
  // replaced by every newer relay. Guarded by RelayLock.
  RelayPacket pending;
  // Set by whoever retires the client first (its own thread, the relay or a
  // stop); only that caller ends the connection.
  std::atomic<bool> retired{false};
};

using ClientRef = std::shared_ptr<ClientRecord>;

// The connected clients in order of acceptance. Guarded by ClientListLock.
std::vector<ClientRef>& ClientList();

// The last relay packet; length 0 once a client has confirmed it. Guarded by RelayLock.
RelayPacket& LastRelayPacket();

// TickCount of the last client accepted while the TV command channel was
// open; 0 until then.
std::atomic<std::uint32_t>& LastClientConnectTick();

// Removes the first entry of ClientList that is this client, under ClientListLock.
void RemoveClient(const ClientRecord& connection);

// Marks the client retired and ends its connection in both directions, so its
// thread's wait returns and the peer sees the close. True for the first caller
// only; the handle itself is closed with the last reference to the record.
bool RetireClient(ClientRecord& client);

// The relay of a 0x70 report (packet: A5 A5 01 n ... checksum): stores it as
// LastRelayPacket and sends it to every client that has no answer pending,
// one send each; a client whose send fails or is cut short is retired and
// removed, and the next one is still served. Takes RelayLock, then ClientListLock. Main thread.
void RelayToClients(const std::vector<std::uint8_t>& packet);

// The TV command channel's relay target as the service wires it at start-up:
// a 0x70 report becomes its relay packet for the clients (RelayToClients),
// and the settle time reads LastClientConnectTick.
hid::TvRelayTarget ClientRelayTarget();

}  // namespace server
