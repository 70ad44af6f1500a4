// varnel-client: a PC-side client of the service's local server, for the
// panel check on a PC without development tools. Exit codes: 0 done (send:
// the data was accepted), 1 the data was rejected or the connection failed,
// 2 a wrong command line.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/client_options.h"
#include "client/client_packets.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "server/server_packet.h"

namespace client {
namespace {

using platform::sockets::Socket;

void Show(const std::string& text) {
  const auto t = platform::clock::Now();
  std::printf("[%02d:%02d:%02d] %s\n", t.hour, t.minute, t.second, text.c_str());
  std::fflush(stdout);
}

// A failure the user is told of: "varnel-client: <text>", exit code 1.
int Fail(const std::string& text) {
  std::fprintf(stderr, "varnel-client: %s\n", text.c_str());
  return 1;
}

base::Error Closed() { return base::MakeError(base::ErrorKind::Disconnected, "the service closed the connection"); }

// A connection to the service and the packets read from it.
class Connection {
 public:
  base::Result<void> Open(const Options& o) {
    auto created = Socket::CreateTcp();
    if (!created) return created.error();
    socket_ = std::move(created.value());
    auto connected = socket_.Connect(o.host, o.port);
    if (!connected) {
      base::Error e = connected.error();
      e.operation = "connecting to " + o.host + ":" + std::to_string(o.port) + ": " + e.operation;
      return e;
    }
    return {};
  }

  base::Result<void> Send(const Bytes& raw) {
    std::size_t done = 0;
    while (done < raw.size()) {
      auto sent = socket_.Send(raw.data() + done, raw.size() - done);
      if (!sent) return sent.error();
      done += sent.value();
    }
    return {};
  }

  // The next packet within timeoutMs; none when none came; Disconnected when
  // the service closed the connection.
  base::Result<std::optional<Bytes>> Read(std::uint32_t timeoutMs) {
    const std::uint32_t start = platform::clock::TickCount();
    for (;;) {
      if (auto packet = splitter_.Next()) return packet;
      const std::uint32_t spent = platform::clock::TickCount() - start;
      if (spent >= timeoutMs) return std::optional<Bytes>();
      std::uint8_t buffer[4096];
      auto got = socket_.Receive(buffer, sizeof buffer, timeoutMs - spent);
      if (!got) {
        if (got.error().kind == base::ErrorKind::Timeout) return std::optional<Bytes>();
        return got.error();
      }
      if (got.value() == 0) return Closed();
      splitter_.Append(buffer, got.value());
    }
  }

 private:
  Socket socket_;
  PacketSplitter splitter_;
};

std::uint32_t Ms(double seconds) { return static_cast<std::uint32_t>(seconds * 1000.0 + 0.5); }

int RunSend(Connection& c, const Options& o) {
  const Bytes raw = DataPacket(o.groups, o.special);
  Show("sent " + HexText(raw));
  if (auto sent = c.Send(raw); !sent) return Fail(sent.error().Describe());
  auto answer = c.Read(Ms(o.timeout));
  if (!answer) return Fail(answer.error().Describe());
  if (!answer.value()) return Fail("no packet in time");
  Show(Describe(*answer.value()));
  return IsAccepted(*answer.value()) ? 0 : 1;
}

int RunListen(Connection& c, const Options& o) {
  Show("connected to " + o.host + ":" + std::to_string(o.port));
  const std::uint32_t start = platform::clock::TickCount();
  int received = 0, rejected = 0;
  while (!o.count || received < *o.count) {
    std::uint32_t wait = 3600u * 1000u;
    if (o.duration) {
      const std::uint32_t spent = platform::clock::TickCount() - start;
      if (spent >= Ms(*o.duration)) break;
      wait = Ms(*o.duration) - spent;
    }
    auto read = c.Read(wait);
    if (!read) return Fail(read.error().Describe());
    if (!read.value()) {
      if (o.duration) break;
      continue;
    }
    const Bytes& packet = *read.value();
    Show(Describe(packet));
    if (packet[2] != server::kTypeRelay) continue;
    ++received;
    const bool accept = rejected >= o.reject;
    if (auto sent = c.Send(AckPacket(server::kTypeRelay, accept)); !sent) return Fail(sent.error().Describe());
    if (accept) {
      rejected = 0;
      Show("  accepted");
    } else {
      ++rejected;
      Show("  rejected (" + std::to_string(rejected) + " of " + std::to_string(o.reject) + ")");
    }
  }
  return 0;
}

int RunRaw(Connection& c, const Options& o) {
  if (auto sent = c.Send(o.raw); !sent) return Fail(sent.error().Describe());
  for (;;) {
    auto read = c.Read(Ms(o.timeout));
    if (!read) {
      Show(read.error().Describe());
      return 0;
    }
    if (!read.value()) {
      Show("no packet in time");
      return 0;
    }
    Show(Describe(*read.value()));
  }
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  const Parsed parsed = ParseOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "%svarnel-client: %s\n", UsageText(), parsed.error.c_str());
    return 2;
  }
  const Options& o = *parsed.options;
  platform::sockets::Startup(2, 2);
  Connection c;
  if (auto opened = c.Open(o); !opened) return Fail(opened.error().Describe());
  switch (o.command) {
    case Command::Send: return RunSend(c, o);
    case Command::Listen: return RunListen(c, o);
    case Command::Raw: return RunRaw(c, o);
  }
  return 1;
}

}  // namespace
}  // namespace client

int main(int argc, char** argv) { return client::Run(std::vector<std::string>(argv + 1, argv + argc)); }
