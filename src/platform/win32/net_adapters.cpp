// Network adapters through SetupAPI and the configuration manager.
#include "platform/net_adapters.h"

#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <rpc.h>
#include <setupapi.h>

#include <cstring>

#include "platform/win32/win_error.h"

namespace platform::net_adapters {

namespace {

// Matches the LocalAlloc in Description; memory from there must go back through LocalFree.
struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

base::Error CodeError(const char* operation, DWORD code) {
  return base::MakeOsError(operation, code, win32::ErrorText(code));
}

}  // namespace

// The device record is filled by Select and passed to the later calls, so those act on whichever
// device was selected last.
struct DeviceSet::State {
  HDEVINFO set = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device{};
  bool selected = false;
};

DeviceSet::DeviceSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceSet::DeviceSet(DeviceSet&&) noexcept = default;
DeviceSet& DeviceSet::operator=(DeviceSet&&) noexcept = default;

// A moved-from object has a null state_, so the device list is destroyed once, by the object that
// ends up holding it.
DeviceSet::~DeviceSet() {
  if (state_ && state_->set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(state_->set);
}

base::Result<DeviceSet> DeviceSet::OpenPresent(const std::string& classGuid) {
  GUID guid{};
  std::string text = classGuid;
  RPC_STATUS converted = UuidFromStringA(reinterpret_cast<RPC_CSTR>(text.data()), &guid);
  if (converted != RPC_S_OK) return CodeError("UuidFromStringA", static_cast<DWORD>(converted));
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return win32::LastError("SetupDiGetClassDevsA");
  auto state = std::make_unique<State>();
  state->set = set;
  return DeviceSet(std::move(state));
}

base::Result<void> DeviceSet::Select(std::uint32_t index) {
  state_->device = SP_DEVINFO_DATA{};
  state_->device.cbSize = sizeof(SP_DEVINFO_DATA);
  state_->selected = SetupDiEnumDeviceInfo(state_->set, index, &state_->device) != FALSE;
  if (!state_->selected) {
    base::Error error = win32::LastError("SetupDiEnumDeviceInfo");
    // The calls after a failed selection see an empty record, as a fresh one would be.
    state_->device = SP_DEVINFO_DATA{};
    state_->device.cbSize = sizeof(SP_DEVINFO_DATA);
    return error;
  }
  return base::Ok();
}

base::Result<std::string> DeviceSet::Description() const {
  std::unique_ptr<char, LocalFreeDeleter> buffer;
  DWORD capacity = 0;
  DWORD required = 0;
  while (!SetupDiGetDeviceRegistryPropertyA(state_->set, &state_->device, SPDRP_DEVICEDESC, nullptr,
                                            reinterpret_cast<PBYTE>(buffer.get()), capacity, &required)) {
    const DWORD code = GetLastError();
    // A size that does not grow would ask for ever.
    if (code != ERROR_INSUFFICIENT_BUFFER || required <= capacity) {
      return CodeError("SetupDiGetDeviceRegistryPropertyA", code);
    }
    buffer.reset(static_cast<char*>(LocalAlloc(LPTR, required)));  // zero-filled
    if (!buffer) return win32::LastError("LocalAlloc");
    capacity = required;
  }
  if (!buffer) return std::string();
  return std::string(buffer.get(), strnlen(buffer.get(), capacity));
}

base::Result<NodeStatus> DeviceSet::Status() const {
  ULONG status = 0;
  ULONG problem = 0;
  if (CM_Get_DevNode_Status(&status, &problem, state_->device.DevInst, 0) != CR_SUCCESS) {
    // The configuration manager returns its own code; the log shows the last OS error.
    return win32::LastError("CM_Get_DevNode_Status");
  }
  return NodeStatus{status, problem};
}

base::Result<void> DeviceSet::SetPropertyChange(StateChange change) {
  SP_PROPCHANGE_PARAMS params{};
  static_assert(sizeof params == 20, "the installer takes the 20-byte record");
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  params.StateChange = static_cast<DWORD>(change);
  params.Scope = DICS_FLAG_GLOBAL;
  params.HwProfile = 0;
  if (!SetupDiSetClassInstallParamsA(state_->set, &state_->device, &params.ClassInstallHeader, sizeof params)) {
    return win32::LastError("SetupDiSetClassInstallParamsA");
  }
  return base::Ok();
}

base::Result<void> DeviceSet::CallPropertyChange() {
  if (!SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, state_->set, &state_->device)) {
    return win32::LastError("SetupDiCallClassInstaller");
  }
  return base::Ok();
}

// SetCursor returns the cursor it replaces, kept for the destructor to put back. LoadCursorA gives
// a shared system cursor, which must not be destroyed.
WaitCursor::WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)))) {}  // IDC_WAIT

// If no cursor was shown before, previous_ is null and SetCursor takes the cursor off the screen
// again.
WaitCursor::~WaitCursor() { SetCursor(static_cast<HCURSOR>(previous_)); }

}  // namespace platform::net_adapters
