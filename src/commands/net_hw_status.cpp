// The wireless adapter walk.
#include "commands/net_hw_status.h"

#include "core/log.h"
#include "platform/error_text.h"

namespace commands {

namespace {

namespace net = platform::net_adapters;

std::string TextOf(const base::Error& error) {
  return platform::error_text::ErrorText(static_cast<std::uint32_t>(error.code)).value_or("");
}

}  // namespace

bool IsWirelessDescription(const std::string& description) {
  std::string upper = description;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("WIRELESS") != std::string::npos;
}

bool IsDisabledStatus(const net::NodeStatus& status) {
  return (status.status & net::kHasProblem) != 0 && status.problem == net::kProblemDisabled;
}

AdapterAction ChooseAdapterAction(bool disableRequested, bool wireless, std::optional<bool> disabled) {
  if (!wireless) return AdapterAction::None;
  if (disabled && *disabled == disableRequested) return AdapterAction::None;  // already so
  return disableRequested ? AdapterAction::Disable : AdapterAction::Enable;
}

bool ChangeAdapterState(net::StateChange state, std::uint32_t index, net::DeviceSet& set) {
  net::WaitCursor wait;
  if (auto selected = set.Select(index); !selected) {
    core::WriteLog("SetupDiEnumDeviceInfo Error : %s", TextOf(selected.error()).c_str());
  }
  if (auto params = set.SetPropertyChange(state); !params) {
    core::WriteLog("SetupDiSetClassInstallParams Error : %s", TextOf(params.error()).c_str());
  }
  if (auto called = set.CallPropertyChange(); !called) {
    core::WriteLog("SetupDiCallClassInstaller Error : %s", TextOf(called.error()).c_str());
  }
  return true;
}

int SetNetHWStatus(std::int32_t disable) {
  auto opened = net::DeviceSet::OpenPresent(net::kNetClassGuid);
  if (!opened) {
    core::WriteLog("SetNetHWStatus Error : %s", TextOf(opened.error()).c_str());
    return 0;
  }
  net::DeviceSet& set = opened.value();
  int changed = 0;
  for (std::uint32_t index = 0; set.Select(index); ++index) {
    const auto description = set.Description();
    if (!description) {
      // Asking again would fail again: the device is skipped.
      core::WriteLog("%s", "读取网卡错误");
      continue;
    }
    const bool wireless = IsWirelessDescription(description.value());
    std::optional<bool> disabled;
    if (auto status = set.Status()) {
      disabled = IsDisabledStatus(status.value());
    } else {
      core::WriteLog("CM_Get_DevNode_Status Error : %s ", TextOf(status.error()).c_str());
    }
    const AdapterAction action = ChooseAdapterAction(disable != 0, wireless, disabled);
    if (action == AdapterAction::None) continue;
    ChangeAdapterState(action == AdapterAction::Disable ? net::StateChange::Disable : net::StateChange::Enable,
                       index, set);
    ++changed;
  }
  return changed;
}

}  // namespace commands
