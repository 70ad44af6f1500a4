// The accepting thread, the client threads and the writer of client data.
#include "server/socket_server.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hid/channels.h"
#include "hid/status_report.h"
#include "platform/clock.h"
#include "platform/screen_size.h"
#include "platform/sockets.h"
#include "server/accept_backoff.h"
#include "server/client_list.h"
#include "server/client_locks.h"
#include "server/packet_reader.h"
#include "server/server_packet.h"

namespace server {

using core::WriteHexLog;
using core::WriteTaggedLog;
using platform::sockets::Socket;

namespace {

// Runs a TCP server for local clients: a server thread accepts connections and gives each its own
// thread, which feeds received bytes to a PacketReader and acts on the items it returns. Data
// packets become reports on the TV channel and are acknowledged; a client's own acknowledgements
// confirm a relayed packet or have it sent again. The threads share State, ClientList and the
// relay fields, and RelayLock comes before ClientListLock. Stopping sets a flag that the polling
// waits look at, joins the server thread first, then ends and joins the client threads.
constexpr const char* kServerTag = "varnelServer_SocketStart";
constexpr const char* kClientTag = "VarnelServer";
// How often a waiting thread looks at the stop flag.
constexpr std::uint32_t kStopPollMs = 200;

// The flag is shared with the thread's lambda, which sets it as its last step, so a join after it
// reads true hardly waits.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct ServerState {
  std::mutex startStop;  // serialises StartSocketServer and StopSocketServer
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::promise<bool>* ready = nullptr;  // set while StartSocketServer waits
  ServerLimits limits;                  // set before the server thread starts
  std::vector<Worker> workers;          // under workersLock
  mutable std::mutex workersLock;
};

ServerState& State() {
  static ServerState state;
  return state;
}

void Pause() { platform::clock::SleepMs(kPacketPauseMs); }

// Sleeps ms, or less when the server stops meanwhile.
void PauseUnlessStopping(std::uint32_t ms) {
  const std::uint32_t start = platform::clock::TickCount();
  for (;;) {
    const std::uint32_t spent = platform::clock::TickCount() - start;
    if (State().stopping.load() || spent >= ms) return;
    platform::clock::SleepMs(std::min(kStopPollMs, ms - spent));
  }
}

enum class Fill { Ok, Closed, TimedOut, Stopped };

// Waits at most waitMs for more of the client's bytes and hands them to the reader.
Fill Receive(ClientRecord& client, PacketReader& in, std::uint32_t waitMs) {
  std::uint8_t chunk[512];
  const std::uint32_t start = platform::clock::TickCount();
  for (;;) {
    if (State().stopping.load()) return Fill::Stopped;
    const std::uint32_t spent = platform::clock::TickCount() - start;
    if (spent >= waitMs) return Fill::TimedOut;
    const std::uint32_t wait = std::min(kStopPollMs, waitMs - spent);
    auto got = client.connection.Receive(chunk, sizeof chunk, wait);
    if (!got) {
      if (got.error().kind == base::ErrorKind::Timeout) continue;
      return Fill::Closed;
    }
    if (got.value() == 0) return Fill::Closed;
    in.Append(chunk, got.value());
    return Fill::Ok;
  }
}

void SendAck(ClientRecord& client, bool accepted) {
  const auto& ack = accepted ? kAckAccepted : kAckRejected;
  client.connection.Send(ack.data(), ack.size());  // its result is not examined
}

// The client has gone (or the server stops): the first to notice retires it.
void EndClient(ClientRecord& client, Fill why) {
  // The log line appears only if this thread retired the client first, so a client dropped by the
  // relay is not reported a second time. The removal runs either way and finds nothing if the
  // relay has already erased the entry.
  if (RetireClient(client) && why == Fill::Closed) {
    WriteTaggedLog(kClientTag, "接收客户端数据段错误，关闭socket！");
  }
  RemoveClient(client);
}

// Continue: go on at once; Pause: go on after the packet pause; End: the
// client has been dropped.
enum class Next { Continue, Pause, End };

bool NothingPending(const ClientRecord& client) {
  std::lock_guard<std::mutex> relay(RelayLock());
  return client.sendCount == 0;
}

// The client's answer to a relayed packet: A5 A5 FF 02, 01, status, checksum.
Next HandleAck(ClientRecord& client, const std::vector<std::uint8_t>& packet) {
  if (packet[4] != kTypeRelay) return Next::Pause;
  const std::uint8_t status = packet[5];
  if ((status == 0 || status == 1) && NothingPending(client)) {
    // Answering nothing: a resend would send an empty packet and mark the
    // client as waiting, so that every later relay passed it over.
    WriteTaggedLog(kClientTag, "客户端应答了不存在的0x70命令，忽略！");
    return Next::Pause;
  }
  if (status == 1) {
    {
      std::lock_guard<std::mutex> relay(RelayLock());
      client.sendCount = 0;
      client.pending.length = 0;
      LastRelayPacket().length = 0;
    }
    WriteTaggedLog(kClientTag, "varnel向客户端发送请求成功!");
  } else if (status == 0) {
    WriteTaggedLog(kClientTag, "varnel向客户端发送请求失败!");
    std::lock_guard<std::mutex> relay(RelayLock());
    const RelayPacket& again = client.pending;
    auto sent = client.connection.Send(again.bytes.data(), again.length);
    // A send cut short leaves the client's stream mid-packet: it is dropped too.
    if (!sent || sent.value() != again.length) {
      RetireClient(client);
      RemoveClient(client);
      return Next::End;
    }
    if (++client.sendCount == kMaxTransmissions) {
      client.sendCount = 0;
      client.pending.length = 0;
      LastRelayPacket().length = 0;
      WriteTaggedLog(kClientTag, "连续3次向客户端发送请求失败，请关闭socket重新连接！");
      RetireClient(client);
      RemoveClient(client);
      return Next::End;
    }
  }
  return Next::Pause;
}

void HandleData(ClientRecord& client, const std::vector<std::uint8_t>& packet) {
  WriteHexLog("客户端向varnel发送请求命令", packet.data(), static_cast<int>(packet.size()));
  const std::size_t n = packet[3];
  // An empty payload has no kind byte: it is garbage like an unknown kind.
  const int kind = n > 0 ? packet[4] : -1;
  if (kind == 0 || kind == 1) {
    WriteTaggedLog(kClientTag, kind == 0 ? "获取客户端的正常处理数据!" : "获取客户端的特殊处理数据!");
    // The payload length includes the kind byte: n = 9 passes on 8 bytes, one group. With n = 1 no
    // bytes are left, no report is built, and the packet is still acknowledged.
    VarnelServer_WriteMorvaData(packet.data() + 5, static_cast<std::int32_t>(n - 1), kind);
    SendAck(client, true);
  } else {
    WriteTaggedLog(kClientTag, "客户发送乱码数据!");
    SendAck(client, false);
  }
}

// What one item of the stream does; End when the client has been dropped.
Next Handle(ClientRecord& client, const PacketReader::Item& item) {
  using Kind = PacketReader::Kind;
  switch (item.kind) {
    case Kind::DataHeader:
      WriteTaggedLog(kClientTag, "接受客户端到数据包头!");
      return Next::Continue;
    case Kind::DataCutShort:
      WriteTaggedLog("DAVedezeVududi", "接收不到剩余的数据包");
      SendAck(client, false);
      return Next::Continue;
    case Kind::BadChecksum:
      WriteTaggedLog(kClientTag, "客户端在传输数据是丢失，请重新发送数据!");
      SendAck(client, false);
      return Next::Continue;
    case Kind::Data:
      HandleData(client, item.bytes);
      break;
    case Kind::Ack:
    case Kind::AckCutShort:
      WriteHexLog("客户端接收0x70命令的响应", item.bytes.data(), static_cast<int>(item.bytes.size()));
      if (item.kind == Kind::Ack) return HandleAck(client, item.bytes);
      break;
    case Kind::Nothing:
    case Kind::Skipped:
    case Kind::HeaderCutShort:
    case Kind::AckOtherLength:
      break;
  }
  return Next::Pause;
}

bool IsWholePacket(PacketReader::Kind kind) {
  using Kind = PacketReader::Kind;
  return kind == Kind::Data || kind == Kind::BadChecksum || kind == Kind::Ack;
}

void ClientThread(const ClientRef& client, std::uint32_t idleLimitMs) {
  WriteTaggedLog(kClientTag, "进入服务器socket消息处理中心！");
  PacketReader in;
  // The rest of a begun packet has kRestOfPacketMs from the moment the
  // reader starts waiting for that part of it.
  std::size_t waitedFor = 0;
  std::uint32_t started = 0;
  std::uint32_t lastPacket = platform::clock::TickCount();
  // Set when the peer has gone: what it sent before is handled without the
  // pause, for kGonePeerMs at most.
  bool peerGone = false;
  std::uint32_t goneAt = 0;
  for (;;) {
    const std::uint32_t now = platform::clock::TickCount();
    if (client->retired.load() || (peerGone && now - goneAt >= kGonePeerMs)) {
      EndClient(*client, Fill::Closed);
      return;
    }
    if (now - lastPacket >= idleLimitMs) {
      WriteTaggedLog(kClientTag, "客户端长时间没有发送完整的数据包，关闭socket！");
      RetireClient(*client);
      RemoveClient(*client);
      return;
    }
    PacketReader::Item item = in.Next();
    if (item.kind == PacketReader::Kind::Nothing) {
      if (in.Wanted() != waitedFor) {
        waitedFor = in.Wanted();
        started = now;
      }
      std::uint32_t wait = idleLimitMs - (now - lastPacket);
      const bool restLate = waitedFor != 0 && now - started >= kRestOfPacketMs;
      if (!restLate) {
        if (waitedFor != 0) wait = std::min(wait, kRestOfPacketMs - (now - started));
        const Fill got = Receive(*client, in, wait);
        if (got == Fill::Closed || got == Fill::Stopped) {
          EndClient(*client, got);
          return;
        }
        continue;  // bytes, or a wait that ran out: the limits are looked at again
      }
      item = in.Expire();
    }
    waitedFor = 0;  // the next wait starts its own clock
    if (IsWholePacket(item.kind)) lastPacket = platform::clock::TickCount();
    const Next next = Handle(*client, item);
    if (next == Next::End) return;
    if (next == Next::Pause && !peerGone) {
      Pause();
      if (client->connection.PeerGone()) {
        peerGone = true;
        goneAt = platform::clock::TickCount();
      }
    }
  }
}

void ReapFinishedWorkers(std::vector<Worker>& workers) {
  std::lock_guard<std::mutex> lock(State().workersLock);
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

// The clients connected now. Threads of clients that have gone end within
// about a second, so this bounds the threads too; a client that reconnects
// at once is not refused because its old thread is still ending.
std::size_t ConnectedClients() {
  std::lock_guard<std::mutex> lock(ClientListLock());
  return ClientList().size();
}

// False when the system could not start the thread (too many threads, or no
// address space for its stack): only this client is lost then.
bool StartClientThread(const ClientRef& client, std::uint32_t idleLimitMs) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::lock_guard<std::mutex> lock(State().workersLock);
    auto& workers = State().workers;
    // Room first, so that nothing can throw once the thread runs.
    workers.reserve(workers.size() + 1);
    workers.push_back(Worker{std::thread([client, done, idleLimitMs] {
                               try {
                                 ClientThread(client, idleLimitMs);
                               } catch (const std::exception& e) {
                                 core::WriteLog("VarnelServer: %s", e.what());
                                 RetireClient(*client);
                                 RemoveClient(*client);
                               }
                               done->store(true);
                             }),
                             done});
    return true;
  } catch (const std::exception& e) {  // std::system_error, or memory for the record
    char text[200];
    std::snprintf(text, sizeof text, "无法为客户端启动线程，关闭socket！(%s)", e.what());
    WriteTaggedLog(kServerTag, text);
    RetireClient(*client);
    RemoveClient(*client);
    return false;
  }
}

std::string PeerText(const ClientRecord& client) {
  char text[100];
  std::snprintf(text, sizeof text, "客户端IP: %s，端口：%d", client.address.address.c_str(),
                static_cast<int>(client.address.port));
  return text;
}

// A failed accept, or one that threw: logged once per burst, then a pause
// that grows while the failures go on.
void AcceptFailed(AcceptBackoff& backoff, const char* why) {
  const std::uint32_t pause = backoff.Failed();
  if (backoff.BurstBegun()) {
    WriteTaggedLog(kServerTag, "有新的客户端连接服务器失败!");
    if (why != nullptr) core::WriteLog("varnelServer_SocketStart: %s", why);
  }
  PauseUnlessStopping(pause);
}

// The end of a burst of failed accepts: one line with its count.
void EndFailureBurst(AcceptBackoff& backoff) {
  const std::uint32_t failures = backoff.Succeeded();
  if (failures > 1) {
    char text[100];
    std::snprintf(text, sizeof text, "客户端连接服务器连续失败%u次", static_cast<unsigned>(failures));
    WriteTaggedLog(kServerTag, text);
  }
}

void AcceptOne(Socket& listener, const ServerLimits& limits, AcceptBackoff& backoff) {
  ReapFinishedWorkers(State().workers);
  auto client = std::make_shared<ClientRecord>();
  auto accepted = listener.Accept(client->address, kStopPollMs);
  if (!accepted) {
    if (accepted.error().kind != base::ErrorKind::Timeout) AcceptFailed(backoff, nullptr);
    return;
  }
  EndFailureBurst(backoff);
  client->connection = std::move(accepted.value());
  if (ConnectedClients() >= limits.maxClients) {
    // Accepted only to be closed (with the record), so the peer is not left
    // waiting in the backlog.
    WriteTaggedLog(kServerTag, ("客户端数量已达上限，关闭新的连接！" + PeerText(*client)).c_str());
    return;
  }
  client->connection.SetSendTimeout(kSendTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(ClientListLock());
    ClientList().push_back(client);
  }
  WriteTaggedLog(kServerTag, "有新的客户端连接服务器!");
  WriteTaggedLog(kServerTag, PeerText(*client).c_str());
  if (!StartClientThread(client, limits.idleLimitMs)) return;
  if (hid::TvChannel().IsOpen()) {
    LastClientConnectTick().store(platform::clock::TickCount());
    hid::SendStatusReport(hid::kStatusPresence);
  }
}

void AcceptLoop(Socket& listener, const ServerLimits& limits) {
  AcceptBackoff backoff;
  while (!State().stopping.load()) {
    try {
      AcceptOne(listener, limits, backoff);
    } catch (const std::exception& e) {
      // Such as memory exhaustion: this connection is lost, the server goes on.
      AcceptFailed(backoff, e.what());
    }
  }
  EndFailureBurst(backoff);
}

void SignalReady(bool listening) {
  auto& state = State();
  if (state.ready != nullptr) {
    state.ready->set_value(listening);
    // Cleared because a second set_value would throw, and the promise is a local of
    // StartSocketServer that is gone once that returns.
    state.ready = nullptr;
  }
}

}  // namespace

void varnelServer_SocketStart() {
  auto created = Socket::CreateTcp();
  Socket listener = created ? std::move(created.value()) : Socket();
  if (!listener.IsValid() || !listener.Bind(kListenAddress, kListenPort)) {
    WriteTaggedLog(kServerTag, "socket服务器绑定IP和端口是吧！");
    SignalReady(false);
    return;
  }
  if (!listener.Listen(kBacklog)) {
    WriteTaggedLog(kServerTag, "socket服务器监听失败！");
    SignalReady(false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(ClientListLock());
    ClientList().clear();
  }
  SignalReady(true);
  AcceptLoop(listener, State().limits);
}

bool StartSocketServer(const ServerLimits& limits) {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.startStop);
  if (state.thread.joinable()) return true;
  state.stopping.store(false);
  state.limits = limits;
  std::promise<bool> ready;
  auto listening = ready.get_future();
  state.ready = &ready;
  state.thread = std::thread([] {
    // Winsock 1.1 is asked for; a start that grants another version has been
    // undone already, and the server is tried all the same.
    platform::sockets::Startup(1, 1);
    try {
      varnelServer_SocketStart();
    } catch (const std::exception& e) {
      core::WriteLog("varnelServer_SocketStart: %s", e.what());
      SignalReady(false);  // when it failed before listening
    }
  });
  if (listening.get()) return true;
  state.thread.join();
  return false;
}

void StopSocketServer() {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.startStop);
  if (!state.thread.joinable()) return;
  // The server thread goes first because AcceptLoop could otherwise add a client after the loop
  // below has passed.
  state.stopping.store(true);
  state.thread.join();  // the listening socket closes as the thread leaves
  {
    std::lock_guard<std::mutex> relay(RelayLock());
    std::lock_guard<std::mutex> list(ClientListLock());
    for (auto& client : ClientList()) RetireClient(*client);
  }
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(state.workersLock);
    workers.swap(state.workers);
  }
  // No lock may be held here: the client threads need ClientListLock for RemoveClient before they
  // can end, and joining them under it would deadlock.
  for (auto& worker : workers) worker.thread.join();
  std::lock_guard<std::mutex> list(ClientListLock());
  ClientList().clear();
}

std::size_t ClientThreadCount() {
  std::lock_guard<std::mutex> lock(State().workersLock);
  return State().workers.size();
}

void VarnelServer_WriteMorvaData(const std::uint8_t* data, std::int32_t length, int kind) {
  const auto screen = platform::screen_size::PrimaryScreenSize();
  if (!hid::TvChannel().IsOpen()) {
    WriteTaggedLog("VarnelServer_WriteMorvaData", "触摸设备打开错误，请检查设备连接！");
    return;
  }
  // For example, 120 bytes become three reports with 56, 56 and 8 bytes of coordinates, written in
  // index order.
  for (const auto& report : BuildMorvaReports(data, length, kind, screen.width, screen.height)) {
    hid::TvChannel().Write(report);
  }
}

}  // namespace server
