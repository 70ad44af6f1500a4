// The network adapters of the system through the device installer: a set of
// the present devices of one setup class, walked by index, with their
// descriptions, node status and the property change that enables or disables
// one. On Linux the simulated PC's adapters (docs/simulated-pc.md).
// A set is used by one thread at a time (the serial reader that dispatched
// the order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform::net_adapters {

// The device installer's state changes (DICS_ENABLE, DICS_DISABLE).
enum class StateChange : std::uint32_t { Enable = 1, Disable = 2 };

// CM_Get_DevNode_Status's status flags (DN_*) and problem code (CM_PROB_*).
struct NodeStatus {
  std::uint32_t status = 0;
  std::uint32_t problem = 0;
};
inline constexpr std::uint32_t kHasProblem = 0x00000400;  // DN_HAS_PROBLEM
inline constexpr std::uint32_t kProblemDisabled = 22;     // CM_PROB_DISABLED

// The network adapter setup class, as the text UuidFromStringA converts.
inline constexpr const char* kNetClassGuid = "4d36e972-e325-11ce-bfc1-08002be10318";

class DeviceSet {
 public:
  // SetupDiGetClassDevsA with DIGCF_PRESENT for the class whose GUID text
  // (without braces) UuidFromStringA converts. An error when the text is no
  // GUID or the set cannot be made.
  static base::Result<DeviceSet> OpenPresent(const std::string& classGuid);

  DeviceSet(DeviceSet&&) noexcept;
  DeviceSet& operator=(DeviceSet&&) noexcept;
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  ~DeviceSet();  // SetupDiDestroyDeviceInfoList

  // SetupDiEnumDeviceInfo: makes the device at index the one the calls below
  // work on. An error once index is past the last device (ERROR_NO_MORE_ITEMS
  // on Windows); after any error no device is selected.
  base::Result<void> Select(std::uint32_t index);

  // SPDRP_DEVICEDESC of the selected device, read into a zero-filled buffer
  // of the size the system asks for; the buffer is freed before it returns.
  base::Result<std::string> Description() const;

  // CM_Get_DevNode_Status of the selected device.
  base::Result<NodeStatus> Status() const;

  // SetupDiSetClassInstallParamsA with the property-change parameters
  // (DIF_PROPERTYCHANGE, the state change, DICS_FLAG_GLOBAL, profile 0).
  base::Result<void> SetPropertyChange(StateChange change);

  // SetupDiCallClassInstaller(DIF_PROPERTYCHANGE) for the selected device,
  // which carries out the change set last, in all hardware profiles.
  base::Result<void> CallPropertyChange();

 private:
  struct State;
  explicit DeviceSet(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Shows the wait cursor while it lives and then the cursor shown before.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  [[maybe_unused]] void* previous_ = nullptr;  // the cursor to restore; the simulated PC has none
};

}  // namespace platform::net_adapters
