// The accepting thread, the client threads and the writer of client data.
#include "server/socket_server.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hid/channels.h"
#include "hid/status_report.h"
#include "platform/clock.h"
#include "platform/screen_size.h"
#include "platform/sockets.h"
#include "server/client_list.h"
#include "server/client_locks.h"
#include "server/server_packet.h"

namespace server {

using core::WriteHexLog;
using core::WriteTaggedLog;
using platform::sockets::Socket;

namespace {

constexpr const char* kServerTag = "varnelServer_SocketStart";
constexpr const char* kClientTag = "VarnelServer";
// How often a waiting thread looks at the stop flag.
constexpr std::uint32_t kStopPollMs = 200;

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct ServerState {
  std::mutex startStop;  // serialises StartSocketServer and StopSocketServer
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::promise<bool>* ready = nullptr;  // set while StartSocketServer waits
  std::vector<Worker> workers;          // under workersLock
  mutable std::mutex workersLock;
};

ServerState& State() {
  static ServerState state;
  return state;
}

void Pause() { platform::clock::SleepMs(kPacketPauseMs); }

// The bytes a client has sent and this thread has not used yet. TCP may
// deliver a packet in pieces, or several packets in one piece.
class ClientStream {
 public:
  enum class Fill { Ok, Closed, TimedOut, Stopped };

  explicit ClientStream(ClientRecord& client) : client_(client) {}

  // Waits until `count` bytes are buffered: without a limit (for the start of
  // a packet) or, when bounded, at most kRestOfPacketMs.
  Fill Need(std::size_t count, bool bounded) {
    const std::uint32_t start = platform::clock::TickCount();
    std::uint8_t chunk[512];
    while (buffer_.size() < count) {
      if (State().stopping.load()) return Fill::Stopped;
      std::uint32_t wait = kStopPollMs;
      if (bounded) {
        const std::uint32_t spent = platform::clock::TickCount() - start;
        if (spent >= kRestOfPacketMs) return Fill::TimedOut;
        wait = std::min(wait, kRestOfPacketMs - spent);
      }
      auto got = client_.connection.Receive(chunk, sizeof chunk, wait);
      if (!got) {
        if (got.error().kind == core::ErrorKind::Timeout) continue;
        return Fill::Closed;
      }
      if (got.value() == 0) return Fill::Closed;
      buffer_.insert(buffer_.end(), chunk, chunk + got.value());
    }
    return Fill::Ok;
  }

  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t size() const { return buffer_.size(); }
  void Consume(std::size_t count) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(count, buffer_.size())));
  }

 private:
  ClientRecord& client_;
  std::vector<std::uint8_t> buffer_;
};

using Fill = ClientStream::Fill;

void SendAck(ClientRecord& client, bool accepted) {
  const auto& ack = accepted ? kAckAccepted : kAckRejected;
  client.connection.Send(ack.data(), ack.size());  // its result is not examined
}

// The client has gone (or the server stops): the first to notice retires it.
void EndClient(ClientRecord& client, Fill why) {
  if (RetireClient(client) && why == Fill::Closed) {
    WriteTaggedLog(kClientTag, "接收客户端数据段错误，关闭socket！");
  }
  RemoveClient(client);
}

enum class Next { Continue, End };

Next HandleAck(ClientRecord& client, ClientStream& in) {
  if (in.data()[3] != 2) {
    in.Consume(kHeaderSize);
    Pause();
    return Next::Continue;
  }
  Fill got = in.Need(kHeaderSize + 3, true);
  if (got == Fill::Closed || got == Fill::Stopped) {
    EndClient(client, got);
    return Next::End;
  }
  const std::size_t have = std::min<std::size_t>(in.size(), kHeaderSize + 3);
  WriteHexLog("客户端接收0x70命令的响应", in.data(), static_cast<int>(have));
  const std::uint8_t acked = have > 4 ? in.data()[4] : 0;
  const std::uint8_t status = have > 5 ? in.data()[5] : 0xFF;
  in.Consume(have);
  if (got == Fill::TimedOut || acked != kTypeRelay) {
    Pause();
    return Next::Continue;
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
    if (!client.connection.Send(again.bytes.data(), again.length)) {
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
  Pause();
  return Next::Continue;
}

Next HandleData(ClientRecord& client, ClientStream& in) {
  WriteTaggedLog(kClientTag, "接受客户端到数据包头!");
  const std::size_t n = in.data()[3];
  const std::size_t total = kHeaderSize + n + 1;
  Fill got = in.Need(total, true);
  if (got == Fill::Closed || got == Fill::Stopped) {
    EndClient(client, got);
    return Next::End;
  }
  if (got == Fill::TimedOut) {
    WriteTaggedLog("DAVedezeVududi", "接收不到剩余的数据包");
    in.Consume(in.size());
    SendAck(client, false);
    return Next::Continue;
  }
  const std::uint8_t* packet = in.data();
  if (PacketChecksum(packet + 2, n + 2) != packet[4 + n]) {
    WriteTaggedLog(kClientTag, "客户端在传输数据是丢失，请重新发送数据!");
    in.Consume(total);
    SendAck(client, false);
    return Next::Continue;
  }
  WriteHexLog("客户端向varnel发送请求命令", packet, static_cast<int>(total));
  // An empty payload has no kind byte: it is garbage like an unknown kind.
  const int kind = n > 0 ? packet[4] : -1;
  if (kind == 0 || kind == 1) {
    WriteTaggedLog(kClientTag, kind == 0 ? "获取客户端的正常处理数据!" : "获取客户端的特殊处理数据!");
    VarnelServer_WriteMorvaData(packet + 5, static_cast<std::int32_t>(n - 1), kind);
    SendAck(client, true);
  } else {
    WriteTaggedLog(kClientTag, "客户发送乱码数据!");
    SendAck(client, false);
  }
  in.Consume(total);
  Pause();
  return Next::Continue;
}

void ClientThread(ClientRef client) {
  WriteTaggedLog(kClientTag, "进入服务器socket消息处理中心！");
  ClientStream in(*client);
  for (;;) {
    Fill got = in.Need(1, false);
    if (got == Fill::Ok && in.data()[0] == kPacketMark) {
      got = in.Need(2, true);
      if (got == Fill::Ok && in.data()[1] == kPacketMark) got = in.Need(kHeaderSize, true);
    }
    if (got == Fill::Closed || got == Fill::Stopped) {
      EndClient(*client, got);
      return;
    }
    if (got == Fill::TimedOut) {  // a header cut short: dropped
      in.Consume(in.size());
      Pause();
      continue;
    }
    // Resynchronise byte by byte: drop bytes until the stream starts with A5 A5.
    if (in.size() < 2 || in.data()[0] != kPacketMark || in.data()[1] != kPacketMark) {
      std::size_t drop = 1;
      while (drop < in.size() && in.data()[drop] != kPacketMark) ++drop;
      in.Consume(drop);
      Pause();
      continue;
    }
    Next next = Next::Continue;
    switch (in.data()[2]) {
      case kTypeAck: next = HandleAck(*client, in); break;
      case kTypeData: next = HandleData(*client, in); break;
      default:
        // No packet of the clients has this type: A5 A5 was not the start of
        // one (A5 A5 A5 ...), so the search goes on from the next byte.
        in.Consume(1);
        Pause();
        break;
    }
    if (next == Next::End) return;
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

void StartClientThread(const ClientRef& client) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([client, done] {
    try {
      ClientThread(client);
    } catch (const std::exception& e) {
      core::WriteLog("VarnelServer: %s", e.what());
      RetireClient(*client);
      RemoveClient(*client);
    }
    done->store(true);
  });
  std::lock_guard<std::mutex> lock(State().workersLock);
  State().workers.push_back(Worker{std::move(t), std::move(done)});
}

void AcceptLoop(Socket& listener) {
  auto& state = State();
  while (!state.stopping.load()) {
    ReapFinishedWorkers(state.workers);
    auto client = std::make_shared<ClientRecord>();
    auto accepted = listener.Accept(client->address, kStopPollMs);
    if (!accepted) {
      if (accepted.error().kind == core::ErrorKind::Timeout) continue;
      WriteTaggedLog(kServerTag, "有新的客户端连接服务器失败!");
      Pause();  // a failing accept must not spin
      continue;
    }
    client->connection = std::move(accepted.value());
    client->connection.SetSendTimeout(kSendTimeoutMs);
    {
      std::lock_guard<std::mutex> lock(ClientListLock());
      ClientList().push_back(client);
    }
    WriteTaggedLog(kServerTag, "有新的客户端连接服务器!");
    char text[100];
    std::snprintf(text, sizeof text, "客户端IP: %s，端口：%d", client->address.address.c_str(),
                  static_cast<int>(client->address.port));
    WriteTaggedLog(kServerTag, text);
    StartClientThread(client);
    if (hid::TvChannel().IsOpen()) {
      LastClientConnectTick().store(platform::clock::TickCount());
      hid::SendStatusReport(hid::kStatusPresence);
    }
  }
}

void SignalReady(bool listening) {
  auto& state = State();
  if (state.ready != nullptr) {
    state.ready->set_value(listening);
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
  try {
    AcceptLoop(listener);
  } catch (const std::exception& e) {
    // Such as memory exhaustion: the server ends, and so do its clients.
    core::WriteLog("varnelServer_SocketStart: %s", e.what());
    std::lock_guard<std::mutex> relay(RelayLock());
    std::lock_guard<std::mutex> list(ClientListLock());
    for (auto& client : ClientList()) RetireClient(*client);
  }
}

bool StartSocketServer() {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.startStop);
  if (state.thread.joinable()) return true;
  state.stopping.store(false);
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
  for (const auto& report : BuildMorvaReports(data, length, kind, screen.width, screen.height)) {
    hid::TvChannel().Write(report);
  }
}

}  // namespace server
