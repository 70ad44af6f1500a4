// The status report, its log line and its send.
#include "hid/status_report.h"

#include <cstdio>
#include <optional>

#include "core/log.h"
#include "hid/channels.h"

namespace hid {

namespace {

constexpr const char* kSentTag = "varnel向Android发送消息";

const char* Label(std::uint8_t code) {
  switch (code) {
    case kStatusInstalled: return "ZodezuzBoard_INSTALL(hid_write返回值为%d)";
    case kStatusUninstalled: return "ZodezuzBoard_UNINSTALL(hid_write返回值为%d)";
    case kStatusSoftRunning: return "MORVASOFT_RUN(hid_write返回值为%d)";
    case kStatusSoftStopped: return "MORVASOFT_END(hid_write返回值为%d)";
    case kStatusChannelUsable: return "FILESAVE_INFO(hid_write返回值为%d)";
    default: return nullptr;
  }
}

}  // namespace

HidReport BuildStatusReport(std::uint8_t code) { return MakeReport({0xF1, 0x55, 0x00, 0x01, code}); }

std::string StatusLogText(std::uint8_t code, int writeResult) {
  if (code == kStatusPresence) return {};
  char text[100];
  const char* label = Label(code);
  if (label != nullptr) {
    std::snprintf(text, sizeof text, label, writeResult);
  } else {
    std::snprintf(text, sizeof text, "0x%02X(hid_write返回值为%d)", code, writeResult);
  }
  return text;
}

void SendStatusReport(std::uint8_t code) {
  // The open check and the write in one: an unplug between them would be
  // logged as a failed write of a report never sent.
  std::optional<int> written = TvChannel().WriteIfOpen(BuildStatusReport(code));
  if (!written || code == kStatusPresence) return;
  core::WriteTaggedLog(kSentTag, StatusLogText(code, *written).c_str());
}

}  // namespace hid
