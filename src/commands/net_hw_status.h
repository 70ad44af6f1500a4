// Switching the wireless network adapters off and on for DISABLE_WIFI and
// ENABLE_WIFI: every present network adapter whose description holds the word
// WIRELESS is disabled or enabled through the device installer, unless it is
// in that state already. Runs on the serial reader thread that dispatched the
// order and blocks it for the whole walk; the outcome is only logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net_adapters.h"

namespace commands {

// The description holds "WIRELESS" in any letter case (ASCII letters).
bool IsWirelessDescription(const std::string& description);

// The device node status of a disabled device: DN_HAS_PROBLEM with CM_PROB_DISABLED.
bool IsDisabledStatus(const platform::net_adapters::NodeStatus& status);

enum class AdapterAction { None, Enable, Disable };

// What to do with one adapter. disabled is none when its status could not be
// read: such an adapter is changed as asked. Only wireless adapters change,
// and none that is in the asked state already.
AdapterAction ChooseAdapterAction(bool disableRequested, bool wireless, std::optional<bool> disabled);

// Walks the present network adapters and disables them (disable = 1) or
// enables them (0). Every failing call is logged with its OS error text and
// the walk goes on with the next adapter. Returns how many adapters it asked
// the installer to change (callers ignore it).
int SetNetHWStatus(std::int32_t disable);

// Asks the installer to change the device at index of set to state, with the
// wait cursor shown meanwhile. Each step's failure is logged and the next
// step still runs. Always true.
bool ChangeAdapterState(platform::net_adapters::StateChange state, std::uint32_t index,
                        platform::net_adapters::DeviceSet& set);

}  // namespace commands
