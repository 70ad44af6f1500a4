// The mainboard's AUTO_UPDATE order: download the package over FTP, unpack
// it beside the program, check it, hand it to its "Updater.exe" and end the
// process. Runs on the serial reader thread that received the message.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

namespace commands {

// The members of an AUTO_UPDATE message; a string member that is missing or
// not a string reads as "", "ftpServerPort" as its decimal text (0 when it
// is not an integer).
struct UpdateOrder {
  std::string fileName;
  std::string ftpServerIP;
  std::string userName;  // Base64, as sent
  std::string password;  // Base64, as sent
  std::string version;
  std::string ftpServerPort;
  std::string ftpPath;
  std::string fileUuid;
};

UpdateOrder ReadUpdateOrder(const Json::Value& message);

// The name a signed "Updater.exe" must carry: the registry value
// "UpdatePublisher" of HKEY_LOCAL_MACHINE\SOFTWARE\VarnelService when it is
// set (a test rig's own publisher), else the maker's name, "Morva".
std::string UpdatePublisher();

// The signer keys an operator pinned: the registry value "UpdateSignerKeys"
// (REG_MULTI_SZ) of the same key, each the hexadecimal SHA-256 of a signer's
// public key (its DER SubjectPublicKeyInfo). None when the value is absent;
// a value that is present but cannot be read pins nothing, so that no
// package passes.
std::optional<std::vector<std::string>> UpdateSignerKeys();

// Carries out the order. Returns when the update was refused or failed;
// after a successful start of the updater the process ends with exit code 0.
void HandleAutoUpdate(Json::Value message);

}  // namespace commands
