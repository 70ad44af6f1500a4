// Port discovery, the handshake and sending to the mainboard.
#include "serial/serial_link.h"

#include <json/value.h>

#include <exception>
#include <utility>

#include "core/json_text.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/registry.h"
#include "serial/parse_comm_data.h"
#include "serial/queue_frame.h"

namespace serial {

namespace {

// Names of three characters or fewer are not port names ("" once closed).
constexpr std::size_t kShortestName = 3;

}  // namespace

int ListComPorts(std::vector<std::string>& names) {
  auto list = platform::registry::ReadValues(platform::registry::Hive::LocalMachine, kSerialCommKey);
  if (!list) return -1;
  names.clear();
  // A value that cannot be read ends the list; the ports before it are used.
  for (const auto& value : list.value().values) {
    // The data is the port name; the value name (a device path) is not used.
    names.push_back(value.data.substr(0, value.data.find('\0')));
  }
  return static_cast<int>(list.value().values.size()) + (list.value().stoppedBy ? 1 : 0);
}

std::string BuildHandshakeRequest(const std::string& portName) {
  Json::Value request(Json::objectValue);
  request["dataType"] = "data";
  request["commandType"] = "PcToAppRequest";
  request["commandItem"] = "HANDSHAKE";
  request["com"] = portName;
  return core::WriteFastJson(request);
}

SerialLink::SerialLink(FrameAssembler::Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

SerialLink::~SerialLink() {
  shuttingDown_ = true;
  if (handshakeThread_.joinable()) handshakeThread_.join();
  ComPortMap ports;
  {
    // From here no reader can begin a confirmation.
    std::lock_guard<std::mutex> guard(linkLock_);
    ports.swap(comPortMap_);
    confirmedPort_ = nullptr;
    givenUp_ = true;
  }
  // A confirmation begun before still closes the other ports; it ends before
  // the readers are joined (its own reader among them), and nothing is held
  // while they are.
  { std::lock_guard<std::mutex> closing(closingLock_); }
  for (auto& entry : ports) EndReader(*entry.second);
  for (auto& entry : ports) entry.second->port->Close();
}

void SerialLink::EndReader(ComPortEntry& entry) {
  entry.stopReader = true;
  entry.port->InterruptWait();
  if (entry.readerThread.joinable() && entry.readerThread.get_id() != std::this_thread::get_id()) {
    entry.readerThread.join();
  }
}

void SerialLink::OnDispatched(SerialPort& port) {
  if (!confirmed_) ConfirmPort(port);
}

void SerialLink::StartReader(ComPortEntry& entry) {
  ReaderHooks hooks;
  hooks.dispatch = dispatch_;
  hooks.onDispatched = [this](SerialPort& port) { OnDispatched(port); };
  SerialPort& port = *entry.port;
  const std::atomic<bool>& stop = entry.stopReader;
  entry.readerThread = std::thread([&port, &stop, hooks]() { SerialReaderThread(port, stop, hooks); });
}

int SerialLink::OpenPorts(const std::vector<std::string>& names) {
  int started = 0;
  for (const auto& name : names) {
    core::WriteLog("Try Open %s", name.c_str());
    if (Port(name) != nullptr) {
      // Listed twice. Windows refuses a second handle on the device anyway;
      // Linux might grant one, whose purge would eat the first one's bytes.
      continue;
    }
    auto port = std::make_unique<SerialPort>();
    if (!port->Open(name)) {
      auto text = GetErrorText(port->lastError);
      core::WriteLog("串口打开失败，错误原因 : %s", text ? text->c_str() : "");
      continue;
    }
    core::WriteLog("串口 %s 打开成功", name.c_str());
    if (!port->ApplyLineSettings()) continue;

    std::lock_guard<std::mutex> guard(linkLock_);
    if (confirmedPort_ != nullptr || givenUp_) {
      // The search is over (a port answered while later ones were opened).
      core::WriteLog("关闭无效串口 %s", name.c_str());
      port->Close();
      continue;
    }
    auto entry = std::make_unique<ComPortEntry>();
    entry->port = std::move(port);
    // The name is not in the map (looked up above, and only this thread inserts).
    ComPortEntry& added = *comPortMap_.emplace(name, std::move(entry)).first->second;
    // Started under the lock, after the insert: a reader that confirms its
    // port finds it in the map.
    StartReader(added);
    QueueFrame(*added.port, BuildHandshakeRequest(name));
    ++started;
  }
  return started;
}

void SerialLink::Start(const std::vector<std::string>& names, const HandshakeTiming& timing,
                       const LinkServices& services) {
  if (OpenPorts(names) == 0) return;
  if (!handshakeThread_.joinable()) {
    handshakeThread_ = std::thread([this, timing, services]() {
      try {
        CheckUartHandShake(timing, services);
      } catch (const std::exception& e) {
        core::WriteLog("CheckUartHandShake: %s", e.what());
      }
    });
  }
  if (services.startReportThread) services.startReportThread();
  if (services.postReportMessage) {
    // The first pause gives the new thread time to make its message queue.
    for (unsigned message : {commands::WM_REPORT_PROCESS, commands::WM_REPORT_HARDWARE,
                             commands::WM_REPORT_SOFTWARE, commands::WM_REPORT_MEETING}) {
      platform::clock::SleepMs(timing.reportPauseMs);
      services.postReportMessage(message);
    }
  }
  if (services.startProcessWatch) services.startProcessWatch();
}

void SerialLink::CheckUartHandShake(const HandshakeTiming& timing, const LinkServices& services) {
  int remaining = timing.rounds;
  for (;;) {
    --remaining;
    platform::clock::SleepMs(timing.periodMs);
    if (shuttingDown_) return;
    {
      std::lock_guard<std::mutex> guard(linkLock_);
      for (auto& entry : comPortMap_) {
        const std::string name = entry.second->port->Name();
        if (name.size() > kShortestName) QueueFrame(*entry.second->port, BuildHandshakeRequest(name));
      }
    }
    if (RealComPortName().size() >= kShortestName) break;
    if (remaining <= 0) break;
  }
  const std::string found = RealComPortName();
  core::WriteLog("CheckUartHandShake, count:%d", remaining);
  core::WriteLog("CheckUartHandShake, g_RealComPortName : %s", found.c_str());
  if (found.size() >= kShortestName) {
    core::WriteLog("CheckUartHandShake, success find the right com port : %s", found.c_str());
    return;
  }
  platform::clock::SleepMs(timing.graceMs);
  ComPortMap ports;
  bool gaveUp = false;
  {
    // The last test and the decision to give up are one step with
    // ConfirmPort's test, so a late answer either confirms or is refused.
    std::lock_guard<std::mutex> guard(linkLock_);
    if (confirmedPort_ == nullptr && !shuttingDown_) {
      givenUp_ = true;
      gaveUp = true;
      ports.swap(comPortMap_);
    }
  }
  if (!gaveUp) {
    const std::string late = RealComPortName();
    if (!late.empty()) core::WriteLog("CheckUartHandShake, success find the right com port : %s", late.c_str());
    return;
  }
  core::WriteLog("%s", "CheckUartHandShake, fail to find the right com port, now close all uart threads and times");
  if (services.stopReportThread) services.stopReportThread();
  if (services.stopProcessWatch) services.stopProcessWatch();
  for (auto& entry : ports) {
    EndReader(*entry.second);
    entry.second->port->AbortPending();
    entry.second->port->Close();
  }
}

void SerialLink::ConfirmPort(SerialPort& port) {
  std::vector<ComPortEntry*> others;
  std::string confirmedName;
  // Taken under the link lock once this call has won, so the destructor,
  // which swaps the map under that lock, waits for it.
  std::unique_lock<std::mutex> closing(closingLock_, std::defer_lock);
  {
    std::lock_guard<std::mutex> guard(linkLock_);
    if (confirmedPort_ != nullptr || givenUp_) return;
    closing.lock();
    confirmedName = port.Name();
    realComPortName_ = confirmedName;
    confirmedPort_ = &port;
    confirmed_ = true;
    for (auto& entry : comPortMap_) {
      if (entry.first != confirmedName) others.push_back(entry.second.get());
    }
  }
  core::WriteLog("有效串口为 %s", confirmedName.c_str());
  // Outside the link lock: a reader being ended may be sending a reply,
  // which takes it. The entries live until the destructor has waited for
  // this, so the pointers stay valid.
  for (ComPortEntry* entry : others) {
    EndReader(*entry);
    core::WriteLog("关闭无效串口 %s", entry->port->Name().c_str());
    entry->port->AbortPending();
    entry->port->Close();
  }
}

void SerialLink::SendToMainboard(std::string text) {
  std::lock_guard<std::mutex> guard(linkLock_);
  if (confirmedPort_ != nullptr) {
    QueueFrame(*confirmedPort_, text);
    return;
  }
  for (auto& entry : comPortMap_) QueueFrame(*entry.second->port, text);
}

SerialPort* SerialLink::ConfirmedPort() const {
  std::lock_guard<std::mutex> guard(linkLock_);
  return confirmedPort_;
}

std::string SerialLink::RealComPortName() const {
  std::lock_guard<std::mutex> guard(linkLock_);
  return realComPortName_;
}

std::vector<std::string> SerialLink::PortNames() const {
  std::lock_guard<std::mutex> guard(linkLock_);
  std::vector<std::string> names;
  for (const auto& entry : comPortMap_) names.push_back(entry.first);
  return names;
}

SerialPort* SerialLink::Port(const std::string& name) const {
  std::lock_guard<std::mutex> guard(linkLock_);
  auto it = comPortMap_.find(name);
  return it != comPortMap_.end() ? it->second->port.get() : nullptr;
}

SerialLink& ProcessSerialLink() {
  // Never destroyed: reader threads may still use it while the process ends.
  static SerialLink* link = std::make_unique<SerialLink>(ParseCommDataFrame).release();
  return *link;
}

void StartSerialLink(const LinkServices& services) {
  std::vector<std::string> names;
  if (ListComPorts(names) <= 0 || names.empty()) return;
  ProcessSerialLink().Start(names, HandshakeTiming{}, services);
}

void SendToMainboard(std::string text) { ProcessSerialLink().SendToMainboard(std::move(text)); }

std::optional<std::string> GetErrorText(std::uint32_t code) { return platform::error_text::ErrorText(code); }

}  // namespace serial
