// The client list, the relay packet and the relay itself.
#include "server/client_list.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "server/client_locks.h"
#include "server/server_packet.h"

namespace server {

using core::WriteHexLog;
using core::WriteTaggedLog;

// Keeps the client list, the last relay packet and the last connection tick in function-local
// statics, and runs the relay over them. RelayToClients stores the packet, then walks the list and
// skips clients that still owe an answer. A client leaves the list either through RemoveClient or
// inside that walk, in both cases by its address or position, never by its socket.
std::vector<ClientRef>& ClientList() {
  static std::vector<ClientRef> list;
  return list;
}

RelayPacket& LastRelayPacket() {
  static RelayPacket packet;
  return packet;
}

std::atomic<std::uint32_t>& LastClientConnectTick() {
  static std::atomic<std::uint32_t> tick{0};
  return tick;
}

void RemoveClient(const ClientRecord& connection) {
  // Not for callers that hold ClientListLock, which is not recursive. Removing a client twice does
  // nothing.
  std::lock_guard<std::mutex> lock(ClientListLock());
  auto& list = ClientList();
  auto it = std::find_if(list.begin(), list.end(), [&](const ClientRef& c) { return c.get() == &connection; });
  if (it != list.end()) list.erase(it);
}

bool RetireClient(ClientRecord& client) {
  // exchange returns the old value, so of several concurrent callers one sees false and shuts
  // down.
  if (client.retired.exchange(true)) return false;
  client.connection.Shutdown();
  return true;
}

void RelayToClients(const std::vector<std::uint8_t>& packet) {
  std::lock_guard<std::mutex> relay(RelayLock());
  std::lock_guard<std::mutex> listLock(ClientListLock());
  RelayPacket stored;
  stored.length = std::min(packet.size(), stored.bytes.size());
  std::copy(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(stored.length), stored.bytes.begin());
  LastRelayPacket() = stored;

  auto& list = ClientList();
  for (auto it = list.begin(); it != list.end();) {
    ClientRecord& client = **it;
    if (client.sendCount != 0) {
      WriteTaggedLog("VarnelServer_ToMorva",
                     "0x70命令转发客户端时，还没发送成功，需要等待3次发送后在发下一次命令！");
      ++it;
      continue;
    }
    client.sendCount = 1;
    client.pending = stored;
    WriteHexLog("0x70命令数据发送客户端", packet.data(), static_cast<int>(packet.size()));
    auto sent = client.connection.Send(packet.data(), packet.size());
    if (!sent) {
      RetireClient(client);
      it = list.erase(it);
      WriteTaggedLog("VarnelServer_ToMorva", "Morva软件客户端没有socket连接服务器！");
      continue;
    }
    if (sent.value() != packet.size()) {
      // Cut short by the send timeout: the client's next bytes would begin
      // mid-packet, so it is dropped.
      RetireClient(client);
      it = list.erase(it);
      WriteTaggedLog("VarnelServer_ToMorva", "0x70命令只发送了一部分，关闭该客户端！");
      continue;
    }
    WriteTaggedLog("VarnelServer_ToMorva", "varnel服务向Morva软件发送0x70参数成功！");
    ++it;
  }
}

hid::TvRelayTarget ClientRelayTarget() {
  return {[](const hid::HidReport& report) { RelayToClients(BuildRelayPacket(report)); },
          [] { return LastClientConnectTick().load(); }};
}

}  // namespace server
