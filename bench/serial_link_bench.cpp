// Speed of the serial link: reassembly and dispatch of a stream of typical
// messages cut into random reads, the time from queueing a reply to its last
// byte reaching the peer, and the processor time of a confirmed idle link.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_registry.h"
#include "core/log.h"
#include "serial/frame_assembler.h"
#include "serial/parse_comm_data.h"
#include "serial/queue_frame.h"
#include "serial/serial_link.h"
#include "serial/serial_port.h"
#include "support/serial_peer.h"
#include "support/test_pc.h"

namespace {

std::string Frame(const std::string& payload) {
  char header[16];
  std::snprintf(header, sizeof header, "MORVA%04X", static_cast<unsigned>(payload.size()));
  return header + payload;
}

// What the mainboard sends: handshake answers and orders, with their texts.
// Rare requests whose own work dominates (the meeting-application list reads
// nine registry keys) are left out: they would measure that work, not the link.
std::string TypicalStream(std::size_t messages) {
  const std::string kinds[] = {
      R"({"commandType":"AppReply","commandItem":"HANDSHAKE","commandText":"COM3"})" "\n",
      R"({"commandType":"pcControl","commandItem":"DISABLE_WIFI","commandText":""})" "\n",
      R"({"commandType":"pcControl","commandItem":"MONITOR_SOFTWARE","commandText":"WINWORD.EXE,EXCEL.EXE,POWERPNT.EXE,Notebook.exe,chrome.exe"})" "\n",
      R"({"commandType":"AndroidCMD","commandItem":"TV_STATE","commandText":"1"})" "\n",
      R"({"commandType":"pcControl","commandItem":"UPDATE_SOMETHING_ELSE","commandText":"120"})" "\n",
  };
  std::string stream;
  for (std::size_t i = 0; i < messages; ++i) stream += Frame(kinds[i % 5]);
  return stream;
}

std::vector<std::size_t> RandomReads(std::size_t total, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(1, 4096);
  std::vector<std::size_t> reads;
  for (std::size_t at = 0; at < total; at += reads.back()) reads.push_back(size(rng));
  return reads;
}

void FeedAll(serial::FrameAssembler& a, const std::string& stream, const std::vector<std::size_t>& reads) {
  std::size_t at = 0;
  for (std::size_t n : reads) {
    const std::size_t take = std::min(n, stream.size() - at);
    a.Feed(stream.data() + at, static_cast<std::int32_t>(take));
    at += take;
  }
}

// The assembler alone: every frame found and handed to a counting dispatcher.
void BM_FeedOnly(benchmark::State& state) {
  const std::string stream = TypicalStream(2000);
  const auto reads = RandomReads(stream.size(), 7);
  std::size_t frames = 0;
  serial::FrameAssembler a([&frames](const char*, std::int32_t) {
    ++frames;
    return true;
  });
  for (auto _ : state) FeedAll(a, stream, reads);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedOnly);

// Feed plus the service's dispatcher (JSON parse, lookup, its start line);
// arg 0: log lines to a sink that drops them; arg 1: to the log file.
void BM_FeedAndDispatch(benchmark::State& state) {
  testing_support::TestPc pc;
  if (state.range(0) == 0) core::DefaultLogger().SetSink([](const std::string&) {});
  commands::CommandRegistry registry(commands::StandardCommands({}));
  const std::string stream = TypicalStream(2000);
  const auto reads = RandomReads(stream.size(), 11);
  std::size_t handled = 0;
  serial::FrameAssembler a([&](const char* text, std::int32_t length) {
    bool parsed = false;
    const bool ok = serial::DispatchCommData(text, length, registry, [](std::string) {}, &parsed);
    handled += ok ? 1 : 0;
    return serial::FrameAssembler::DispatchResult(ok, parsed);
  });
  for (auto _ : state) FeedAll(a, stream, reads);
  core::DefaultLogger().SetSink(nullptr);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["messages"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeedAndDispatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A reply queued to a running, idle port until its last byte is read at the
// peer. Between replies the port idles a random 0 to 20 ms, so the writer is
// in its idle wait when the reply comes.
void BM_ReplyLatency(benchmark::State& state) {
  testing_support::TestPc pc;
  testing_support::SerialPeer peer;
  serial::SerialPort port;
  if (!port.Open(peer.DevicePath()) || !port.ApplyLineSettings()) {
    state.SkipWithError("port did not open");
    return;
  }
  const std::string reply =
      R"({"commandItem":"START_MEETING_APP","commandResult":"success","commandText":"FEISHU","commandType":"AndroidCMD"})"
      "\n";
  const std::size_t frameSize = reply.size() + 9;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> idle(0, 20);
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(idle(rng)));
    const auto t0 = std::chrono::steady_clock::now();
    serial::QueueFrame(port, reply);
    const std::string got = peer.Read(frameSize, 1000);
    const auto t1 = std::chrono::steady_clock::now();
    if (got.size() != frameSize) {
      state.SkipWithError("reply did not arrive");
      break;
    }
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    samples.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  port.Close();
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  state.counters["p50_ms"] = at(0.50) * 1e3;
  state.counters["p99_ms"] = at(0.99) * 1e3;
  state.counters["max_ms"] = samples.back() * 1e3;
}
BENCHMARK(BM_ReplyLatency)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A link confirmed on one port, with its reader, writer and handshake thread,
// left idle: the process's processor time per second of wall time.
void BM_IdleConfirmedLink(benchmark::State& state) {
  testing_support::TestPc pc;
  core::DefaultLogger().SetSink([](const std::string&) {});
  testing_support::SerialPeer peer;
  commands::CommandRegistry registry(commands::StandardCommands({}));
  serial::SerialLink link([&registry](const char* text, std::int32_t length) {
    return serial::DispatchCommData(text, length, registry, [](std::string) {});
  });
  serial::HandshakeTiming timing;
  timing.periodMs = 100;  // the handshake thread sees the answer and ends within the warm-up
  link.Start({peer.DevicePath()}, timing, {});
  peer.Write(Frame(R"({"commandType":"AppReply"})"));
  for (int i = 0; i < 500 && link.ConfirmedPort() == nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (link.ConfirmedPort() == nullptr) {
    state.SkipWithError("link not confirmed");
    core::DefaultLogger().SetSink(nullptr);
    return;
  }
  peer.ReadFor(300);
  const double wallSeconds = static_cast<double>(state.range(0));
  double cpuSeconds = 0;
  for (auto _ : state) {
    const std::clock_t c0 = std::clock();
    std::this_thread::sleep_for(std::chrono::duration<double>(wallSeconds));
    cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  }
  core::DefaultLogger().SetSink(nullptr);
  state.counters["cpu_ms_per_s"] = cpuSeconds * 1e3 / wallSeconds;
  state.counters["cpu_percent"] = cpuSeconds * 100 / wallSeconds;
}
BENCHMARK(BM_IdleConfirmedLink)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
