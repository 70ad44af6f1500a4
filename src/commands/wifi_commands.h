// DISABLE_WIFI and ENABLE_WIFI: switch the wireless network adapters off and
// on. Run on the serial reader thread that dispatched the message; nothing is
// answered.
#pragma once

#include <string>

#include "commands/command.h"

namespace commands {

inline constexpr const char* kDisableWifi = "DISABLE_WIFI";
inline constexpr const char* kEnableWifi = "ENABLE_WIFI";

class DisableWifiCommand : public Command {
 public:
  // The text is not used.
  void Execute(std::string text) override;
};

class EnableWifiCommand : public Command {
 public:
  // The text is not used.
  void Execute(std::string text) override;
};

}  // namespace commands
