// The automatic update, from the mainboard's order to the updater's start.
#include "commands/auto_update.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "commands/ftp_download.h"
#include "commands/update_files.h"
#include "commands/update_rules.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/signature.h"

namespace commands {

namespace {

constexpr const char* kPublisherKey = "SOFTWARE\\VarnelService";
constexpr const char* kPublisherValue = "UpdatePublisher";
constexpr const char* kSignerKeysValue = "UpdateSignerKeys";
constexpr std::size_t kSignerKeysBytes = 64 * 1024;
constexpr std::int64_t kNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr const char* kMaker = "Morva";
constexpr const char* kRejected = "The update zip is not correct !!! ";

// The decoded text up to its first zero byte.
std::string DecodedText(const std::string& base64) {
  // Without a zero byte find gives npos, and substr then keeps the whole text.
  std::string text = Base64Decode(base64);
  return text.substr(0, text.find('\0'));
}

// The object test comes first because jsoncpp's lookup by name is an error on a value such as an
// array or a string. A missing member reads as null and ends at "0".
std::string PortText(const Json::Value& message) {
  if (!message.isObject()) return "0";
  const Json::Value& port = message["ftpServerPort"];
  // An integer only: a number written with a fraction or exponent, or a
  // string, gives 0 and so the standard port.
  if (port.type() == Json::intValue) return std::to_string(port.asLargestInt());
  if (port.type() == Json::uintValue) return std::to_string(port.asLargestUInt());
  return "0";
}

// Both refusals after extraction end here with the same log text. The whole tree under the
// argument goes, so it must be the version's own folder and not the module folder; the downloaded
// zip lies elsewhere and stays.
void Reject(const std::string& packageFolder) {
  core::WriteLog("%s", kRejected);
  DeleteFolderTree(packageFolder);
}

// The download's temporary folder goes on every way out of the handler.
class TemporaryDownload {
 public:
  TemporaryDownload(std::string folder, std::string path) : folder_(std::move(folder)), path_(std::move(path)) {}
  ~TemporaryDownload() { Remove(); }
  TemporaryDownload(const TemporaryDownload&) = delete;
  TemporaryDownload& operator=(const TemporaryDownload&) = delete;

  void Remove() {
    if (removed_) return;
    removed_ = true;
    RemoveUpdateTempFolder(folder_, path_);
  }

 private:
  std::string folder_;
  std::string path_;
  bool removed_ = false;
};

// Every program and library of the package carries the publisher's
// signature: the updater is started from the package folder, so a library
// beside it would be loaded before the system's. Logs the first that fails.
bool PackageCodeIsSigned(const std::string& packageFolder) {
  std::vector<std::string> code;
  if (!CodeFilesIn(packageFolder, code)) {
    core::WriteLog("%s", "The update package cannot be listed whole");
    return false;
  }
  // The updater first, under its own name in the log.
  std::stable_partition(code.begin(), code.end(), [](const std::string& p) { return p == "Updater.exe"; });
  const std::string publisher = UpdatePublisher();
  const auto pinned = UpdateSignerKeys();
  for (const auto& file : code) {
    auto verified = platform::signature::VerifyPublisher(packageFolder + "\\" + file, publisher);
    if (verified && pinned && !IsPinnedSignerKey(verified.value().publicKeySha256, *pinned)) {
      verified = base::MakeOsError("WinVerifyTrust", platform::signature::kOtherPublisher,
                                   "the signer's key " + verified.value().publicKeySha256 + " is not among " +
                                       kSignerKeysValue);
    }
    if (!verified) {
      core::WriteLog("%s is not signed by the publisher : %s", file.c_str(), verified.error().Describe().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// Copies without judging: the caller must check version and fileName before building paths from
// them.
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
  // A failed read and an empty value both fall back to kMaker, so the signature check is not given
  // an empty name.
  auto configured = platform::registry::ReadString(platform::registry::Hive::LocalMachine, kPublisherKey,
                                                   kPublisherValue, 256);
  if (configured && !configured.value().empty()) return configured.value();
  return kMaker;
}

std::optional<std::vector<std::string>> UpdateSignerKeys() {
  auto keys = platform::registry::ReadMultiString(platform::registry::Hive::LocalMachine, kPublisherKey,
                                                  kSignerKeysValue, kSignerKeysBytes);
  if (keys) return keys.value();
  if (keys.error().kind == base::ErrorKind::OsError && keys.error().code == kNotFound) return std::nullopt;
  core::WriteLog("%s cannot be read : %s", kSignerKeysValue, keys.error().Describe().c_str());
  return std::vector<std::string>();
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
  const std::string tempFolder = MakeUpdateTempFolder();
  const std::string downloadPath = tempFolder + "\\" + order.fileName;
  TemporaryDownload temporary(tempFolder, downloadPath);

  core::WriteLog("%s", "FTP Downloading ...");
  std::string lastResponse;
  DownloadFile download(downloadPath);
  if (!FtpDownload(url, download, kUpdateTimeLimits, &lastResponse)) core::WriteLog("%s", "FTP Download Error!");
  if (auto written = download.Finish(); !written) LogInternetError("CreateFile", written.error().code, lastResponse);
  core::WriteLog("%s", "FTP Download OK.");

  const std::string packageFolder = moduleFolder + "\\" + order.version;
  const bool whole = ExtractArchive(downloadPath, packageFolder);
  temporary.Remove();
  const std::string updaterPath = packageFolder + "\\Updater.exe";
  const std::string parameters = UpdaterCommandLine(current, order.version);
  core::WriteLog("newExeFilePath : %s", packageFolder.c_str());
  core::WriteLog("ftpDownFileFullName : %s", downloadPath.c_str());
  core::WriteLog("newUpdaterExeFullName : %s", updaterPath.c_str());
  core::WriteLog("shellExecuteParam : %s", parameters.c_str());
  RememberUpdateFolder(packageFolder);

  // A package that did not unpack whole (each reason logged) is not used.
  if (!whole || !CheckUpdatePackage(packageFolder)) {
    Reject(packageFolder);
    return;
  }
  // Left for the next start to remove.
  if (!platform::files::Exists(updaterPath)) return;
  // Downloaded code runs only with its publisher's valid signature.
  if (!PackageCodeIsSigned(packageFolder)) {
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
