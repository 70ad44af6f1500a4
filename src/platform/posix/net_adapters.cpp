// The simulated PC's network adapters: "adapter.<n>" settings of pc.conf,
// listed in the order of n. A change of state is written back there.
#include "platform/net_adapters.h"

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "platform/posix/pc_root.h"

namespace platform::net_adapters {

namespace {

constexpr std::uint32_t kStarted = 0x0000000A;  // DN_DRIVER_LOADED | DN_STARTED

struct Adapter {
  unsigned number = 0;  // n of "adapter.<n>"
  std::string description;
  std::string fail;  // "description", "status" or "change": that call fails
};

std::string Key(unsigned number, const char* field) {
  return "adapter." + std::to_string(number) + (*field != '\0' ? std::string(".") + field : "");
}

// The present adapters, as the set is made (a snapshot, like Windows').
std::vector<Adapter> ListAdapters() {
  std::map<unsigned, Adapter> byNumber;
  for (const auto& [key, value] : posix::SettingsWithPrefix("adapter.")) {
    const std::string rest = key.substr(8);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 6 || digits != rest.size()) continue;
    const unsigned number = static_cast<unsigned>(std::stoul(rest));
    Adapter& a = byNumber[number];
    a.number = number;
    a.description = value;
    a.fail = posix::Setting(Key(number, "fail"), "");
  }
  std::vector<Adapter> list;
  for (auto& entry : byNumber) list.push_back(std::move(entry.second));
  return list;
}

base::Error Failed(const char* operation, int err) { return posix::ErrnoError(operation, err); }

}  // namespace

struct DeviceSet::State {
  std::vector<Adapter> adapters;
  std::optional<std::size_t> selected;
  std::optional<StateChange> params;  // the class-install parameters of the selected device
};

DeviceSet::DeviceSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceSet::DeviceSet(DeviceSet&&) noexcept = default;
DeviceSet& DeviceSet::operator=(DeviceSet&&) noexcept = default;
DeviceSet::~DeviceSet() = default;

base::Result<DeviceSet> DeviceSet::OpenPresent(const std::string& classGuid) {
  if (posix::Setting("adapter_set", "works") == "fails") return Failed("SetupDiGetClassDevsA", EIO);
  auto state = std::make_unique<State>();
  // Another class has no devices on the simulated PC.
  if (classGuid == kNetClassGuid) state->adapters = ListAdapters();
  return DeviceSet(std::move(state));
}

base::Result<void> DeviceSet::Select(std::uint32_t index) {
  state_->params.reset();
  if (index >= state_->adapters.size()) {
    state_->selected.reset();
    return Failed("SetupDiEnumDeviceInfo", ENODEV);
  }
  state_->selected = index;
  return base::Ok();
}

base::Result<std::string> DeviceSet::Description() const {
  if (!state_->selected) return Failed("SetupDiGetDeviceRegistryPropertyA", EINVAL);
  const Adapter& a = state_->adapters[*state_->selected];
  if (a.fail == "description") return Failed("SetupDiGetDeviceRegistryPropertyA", EIO);
  return a.description;
}

base::Result<NodeStatus> DeviceSet::Status() const {
  if (!state_->selected) return Failed("CM_Get_DevNode_Status", EINVAL);
  const Adapter& a = state_->adapters[*state_->selected];
  if (a.fail == "status") return Failed("CM_Get_DevNode_Status", ENODEV);
  // Read afresh: the state may have changed since the set was made.
  if (posix::Setting(Key(a.number, "disabled"), "no") == "yes") return NodeStatus{kHasProblem, kProblemDisabled};
  return NodeStatus{kStarted, 0};
}

base::Result<void> DeviceSet::SetPropertyChange(StateChange change) {
  if (!state_->selected) return Failed("SetupDiSetClassInstallParamsA", EINVAL);
  state_->params = change;
  return base::Ok();
}

base::Result<void> DeviceSet::CallPropertyChange() {
  if (!state_->selected || !state_->params) return Failed("SetupDiCallClassInstaller", EINVAL);
  const Adapter& a = state_->adapters[*state_->selected];
  if (a.fail == "change") return Failed("SetupDiCallClassInstaller", EACCES);
  const char* disabled = *state_->params == StateChange::Disable ? "yes" : "no";
  return posix::WriteSetting(Key(a.number, "disabled"), disabled);
}

// The simulated PC has no cursor.
WaitCursor::WaitCursor() = default;
WaitCursor::~WaitCursor() = default;

}  // namespace platform::net_adapters
