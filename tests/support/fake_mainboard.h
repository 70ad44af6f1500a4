// A test mainboard on the device side of the simulated HID transport, written from
// docs/hid-transport.md alone; VARNEL_HID_SIM points at it while it lives. Linux only (Available()
// is false on Windows). Callable from any test thread; it serves on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class FakeMainboard {
 public:
  struct Collection {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::string path;           // what the service opens
    std::string interfaceName;  // what the removal notice carries
  };
  struct Device {
    std::uint16_t vendorId = 0x28E1;
    std::uint16_t productId = 0xB010;
    std::uint16_t releaseNumber = 0x0100;
    std::string productString = "Panel";
    std::string serialNumber = "SN0001";
    std::vector<Collection> collections;
  };
  struct Written {
    std::string path;
    std::vector<std::uint8_t> bytes;
  };

  // A mainboard with the vendor and product, a TV command collection
  // (usage page 0xFFF0, usage 0x01) and, when withTouch, a touch-frame
  // collection (usage 0xA1) after it.
  static Device Mainboard(std::uint16_t vendorId, std::uint16_t productId, bool withTouch);

  FakeMainboard();
  ~FakeMainboard();
  FakeMainboard(const FakeMainboard&) = delete;
  FakeMainboard& operator=(const FakeMainboard&) = delete;

  static bool Available();

  // Adds a plugged-in device; returns its index.
  std::size_t AddDevice(const Device& device);

  // Unplug: closes the device's connections, lists and opens it no more, and
  // sends a removal notice (0x8004, type 5) per collection.
  void Unplug(std::size_t device);
  // Re-plug, with an arrival notice (0x8000, type 5) per collection.
  void Plug(std::size_t device);
  // Makes opens of the device's paths fail (the device stays listed).
  void RefuseOpens(std::size_t device, bool refuse);

  // Sends a notice as given to every notification connection.
  void SendNotice(std::uint16_t event, std::uint16_t type, const std::string& name);

  // Sends an input report to every open connection of path; returns how many got it.
  int SendInput(const std::string& path, const std::vector<std::uint8_t>& report);

  // Every report the service has written so far, in order.
  std::vector<Written> Writes() const;
  std::vector<Written> WritesTo(const std::string& path) const;
  void ClearWrites();
  // Waits until at least count reports were written to path.
  bool WaitForWrites(const std::string& path, std::size_t count, int timeoutMs) const;

  int OpenConnections(const std::string& path) const;
  bool WaitForOpen(const std::string& path, int count, int timeoutMs) const;
  bool WaitForSubscriber(int timeoutMs) const;
  // Enumeration requests answered so far.
  int Enumerations() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A 64-byte report with these first bytes and zeros after them.
std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head);

}  // namespace testing_support
