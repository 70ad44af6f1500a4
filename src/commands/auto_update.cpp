// The automatic update, from the mainboard's order to the updater's start.
#include "commands/auto_update.h"

#include <cstdint>
#include <vector>

#include "commands/ftp_download.h"
#include "commands/update_files.h"
#include "commands/update_rules.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/signature.h"

namespace commands {

namespace {

constexpr const char* kPublisherKey = "SOFTWARE\\VarnelService";
constexpr const char* kPublisherValue = "UpdatePublisher";
constexpr const char* kMaker = "Morva";
constexpr const char* kRejected = "The update zip is not correct !!! ";

// The decoded text up to its first zero byte.
std::string DecodedText(const std::string& base64) {
  std::string text = Base64Decode(base64);
  return text.substr(0, text.find('\0'));
}

std::string PortText(const Json::Value& message) {
  if (!message.isObject()) return "0";
  const Json::Value& port = message["ftpServerPort"];
  // An integer only: a number written with a fraction or exponent, or a
  // string, gives 0 and so the standard port.
  if (port.type() == Json::intValue) return std::to_string(port.asLargestInt());
  if (port.type() == Json::uintValue) return std::to_string(port.asLargestUInt());
  return "0";
}

void Reject(const std::string& packageFolder) {
  core::WriteLog("%s", kRejected);
  DeleteFolderTree(packageFolder);
}

}  // namespace

UpdateOrder ReadUpdateOrder(const Json::Value& message) {
  UpdateOrder order;
  order.fileName = core::StringMember(message, "fileName");
  order.ftpServerIP = core::StringMember(message, "ftpServerIP");
  order.userName = core::StringMember(message, "userName");
  order.password = core::StringMember(message, "password");
  order.version = core::StringMember(message, "version");
  order.ftpServerPort = PortText(message);
  order.ftpPath = core::StringMember(message, "ftpPath");
  order.fileUuid = core::StringMember(message, "fileUuid");
  return order;
}

std::string UpdatePublisher() {
  auto configured = platform::registry::ReadString(platform::registry::Hive::LocalMachine, kPublisherKey,
                                                   kPublisherValue, 256);
  if (configured && !configured.value().empty()) return configured.value();
  return kMaker;
}

void HandleAutoUpdate(Json::Value message) {
  const UpdateOrder order = ReadUpdateOrder(message);
  if (!IsWellFormedVersion(order.version)) {
    core::WriteLog("Update Error !!! the target version number [%s] is not wrong, please name it like \"1.28.19\"",
                   order.version.c_str());
    return;
  }
  if (!IsPlainFileName(order.fileName)) {
    core::WriteLog("Update Error !!! the file name [%s] is not a plain file name", order.fileName.c_str());
    return;
  }
  const std::string modulePath = GetModulePath();
  const std::string moduleFolder = GetModuleFolder();
  std::string current;
  core::GetFileVersionString("FileVersion", modulePath, current);
  // The running version is the same or newer: nothing to do, nothing logged.
  if (!IsVersionLower(current, order.version)) return;

  const std::string url = BuildUpdateUrl(EscapeUrlCredential(DecodedText(order.userName)),
                                         EscapeUrlCredential(DecodedText(order.password)),
                                         order.ftpServerIP, order.ftpServerPort, order.ftpPath, order.fileUuid);
  const std::string downloadPath = MakeUpdateTempFolder() + "\\" + order.fileName;

  core::WriteLog("%s", "FTP Downloading ...");
  std::string lastResponse;
  DownloadFile download(downloadPath);
  if (!FtpDownload(url, download, kUpdateTimeLimits, &lastResponse)) core::WriteLog("%s", "FTP Download Error!");
  if (auto written = download.Finish(); !written) LogInternetError("CreateFile", written.error().code, lastResponse);
  core::WriteLog("%s", "FTP Download OK.");

  const std::string packageFolder = moduleFolder + "\\" + order.version;
  ExtractArchive(downloadPath, packageFolder);
  const std::string updaterPath = packageFolder + "\\Updater.exe";
  const std::string parameters = UpdaterCommandLine(current, order.version);
  core::WriteLog("newExeFilePath : %s", packageFolder.c_str());
  core::WriteLog("ftpDownFileFullName : %s", downloadPath.c_str());
  core::WriteLog("newUpdaterExeFullName : %s", updaterPath.c_str());
  core::WriteLog("shellExecuteParam : %s", parameters.c_str());
  RememberUpdateFolder(packageFolder);

  if (!CheckUpdatePackage(packageFolder)) {
    Reject(packageFolder);
    return;
  }
  // Left for the next start to remove.
  if (!platform::files::Exists(updaterPath)) return;
  // Downloaded code runs only with its publisher's valid signature.
  if (auto verified = platform::signature::VerifyPublisher(updaterPath, UpdatePublisher()); !verified) {
    core::WriteLog("Updater.exe is not signed by the publisher : %s", verified.error().Describe().c_str());
    Reject(packageFolder);
    return;
  }
  core::WriteLog("%s", "Start Updater.exe and do update ...");
  auto started = platform::shell::Open(updaterPath, "open", parameters, "", platform::shell::WindowMode::Hidden);
  if (!started) {
    // The service stays: ending it without an updater would leave the panel without it.
    core::WriteLog("Start Updater.exe failed : %s", started.error().Describe().c_str());
    return;
  }
  platform::process::ExitNow(0);
}

}  // namespace commands
