// Port discovery: every listed COM port is opened and sent a handshake; the
// first port on which the mainboard's message is handled becomes the link and
// the others are closed. Also the one way the system sends to the mainboard.
// StartSerialLink runs on the main thread; CheckUartHandShake on its own
// thread; ConfirmPort on reader threads; SendToMainboard on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/report_poster.h"
#include "serial/frame_assembler.h"
#include "serial/serial_port.h"

namespace serial {

// The registry key listing the machine's COM ports (under HKEY_LOCAL_MACHINE).
inline constexpr const char* kSerialCommKey = "Hardware\\DeviceMap\\SerialComm\\";

// The pace of the handshake. The service runs with the defaults.
struct HandshakeTiming {
  std::uint32_t periodMs = 3000;  // pause before each round of requests
  int rounds = 100;               // rounds before giving up
  std::uint32_t graceMs = 4000;   // last wait for an answer after the rounds
  std::uint32_t reportPauseMs = 100;  // between the report thread's start and each message
};

// What the link starts beside its ports once at least one is open, and stops
// when the mainboard never answers. Start-up binds these to the report thread
// and the process watch; an empty function is skipped.
struct LinkServices {
  std::function<void()> startReportThread;
  commands::ReportPoster postReportMessage;
  std::function<void()> stopReportThread;
  std::function<void()> startProcessWatch;  // loads the monitored list, then starts the watch
  std::function<void()> stopProcessWatch;
};

// The COM ports listed in the registry, in its order, into `names` (the value
// data: "COM3", or on Linux a device path such as /dev/pts/3). A value that
// cannot be read ends the list and the ports read before it stay. Returns the
// number of values visited (the failed one included), or -1 when the key
// cannot be opened.
int ListComPorts(std::vector<std::string>& names);

// The handshake request for the port: {"com":name,"commandItem":"HANDSHAKE",
// "commandType":"PcToAppRequest","dataType":"data"} and a line feed.
std::string BuildHandshakeRequest(const std::string& portName);

// A port that was opened and configured, with its reader thread.
struct ComPortEntry {
  std::unique_ptr<SerialPort> port;
  std::thread readerThread;
  std::atomic<bool> stopReader{false};
};

// Every opened port by name (byte order). Entries are never removed one by
// one; the map is emptied as a whole when the handshake fails.
using ComPortMap = std::map<std::string, std::unique_ptr<ComPortEntry>>;

// The state of the serial link. The service has one (ProcessSerialLink);
// tests make their own. All members may be called from any thread.
class SerialLink {
 public:
  // `dispatch` handles every received payload (ParseCommData in the service).
  explicit SerialLink(FrameAssembler::Dispatch dispatch);
  // Stops every reader and writer it started. The process's link is never destroyed.
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // For each name in order: logs "Try Open", opens and configures the port,
  // starts its reader, adds it to the map and queues the handshake request.
  // Returns how many ports got that far.
  int OpenPorts(const std::vector<std::string>& names);

  // StartSerialLink for these names: OpenPorts, then, when a port got through,
  // the handshake thread (kept by the link), the report thread with its four
  // first messages `timing.reportPauseMs` apart, and the process watch.
  void Start(const std::vector<std::string>& names, const HandshakeTiming& timing,
             const LinkServices& services);

  // The handshake thread's procedure: a round of requests on every open port
  // each period until a port is confirmed; after the last round and the
  // grace wait without one, stops the services and all ports and empties the
  // map. Returns when it is done.
  void CheckUartHandShake(const HandshakeTiming& timing, const LinkServices& services);

  // Makes `port` the link, unless a port is confirmed already or the
  // handshake has given up (one atomic step), and closes every other port.
  // Called on `port`'s own reader thread.
  void ConfirmPort(SerialPort& port);

  // Queues the text on the confirmed port, or on every port in the map while
  // none is confirmed; dropped when the map is empty.
  void SendToMainboard(std::string text);

  // ConfirmedPort: the port the mainboard answered on, or nullptr.
  SerialPort* ConfirmedPort() const;
  // g_RealComPortName: the name of the confirmed port, "" until then.
  std::string RealComPortName() const;
  // The names in the map.
  std::vector<std::string> PortNames() const;
  // The port of that name in the map, or nullptr.
  SerialPort* Port(const std::string& name) const;

 private:
  // Ends an entry's reader thread where it holds no lock and runs no handler.
  static void EndReader(ComPortEntry& entry);
  void OnDispatched(SerialPort& port);
  void StartReader(ComPortEntry& entry);

  FrameAssembler::Dispatch dispatch_;
  // Guards comPortMap_, confirmedPort_, realComPortName_ and givenUp_. Never
  // held while a reader thread is joined; taken before FrameQueueLock.
  mutable std::mutex linkLock_;
  ComPortMap comPortMap_;
  SerialPort* confirmedPort_ = nullptr;
  std::string realComPortName_;
  bool givenUp_ = false;
  std::atomic<bool> confirmed_{false};
  // Held while ConfirmPort closes the other ports; the destructor waits for it.
  std::mutex closingLock_;
  // Set by the destructor: the handshake thread leaves at its next round.
  std::atomic<bool> shuttingDown_{false};
  std::thread handshakeThread_;
};

// The process's serial link, dispatching with ParseCommData. Lives until the
// process ends.
SerialLink& ProcessSerialLink();

// Start-up's step: lists the COM ports and, when at least one could be opened,
// starts the handshake thread, the report thread with its four first
// messages 100 ms apart (process, hardware, software usage, meeting state),
// and the process watch. With no port, nothing is started or logged.
void StartSerialLink(const LinkServices& services = {});

// Sends a JSON text (line feed included) to the mainboard over the process's
// link; see SerialLink::SendToMainboard.
void SendToMainboard(std::string text);

// The system's text for an OS error code without its final line break, or
// none when there is no text for it.
std::optional<std::string> GetErrorText(std::uint32_t code);

}  // namespace serial
