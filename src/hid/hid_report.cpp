// Report checksum, construction and the received-bytes dump.
#include "hid/hid_report.h"

#include <cstdio>

namespace hid {

// Pure helpers on one 64-byte report: builders and matchers work on its leading bytes, while the
// checksum covers bytes 0 to 62, so it must be set after all of those are final.
std::uint8_t ReportChecksum(const HidReport& report) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kReportSize - 1; ++i) sum += report[i];
  // The modulus is 255, not 256: a sum of 255 gives 0 and a sum of 256 gives 1.
  return static_cast<std::uint8_t>(sum % 255);
}

void SetChecksum(HidReport& report) { report[kReportSize - 1] = ReportChecksum(report); }

HidReport MakeReport(std::initializer_list<std::uint8_t> head) {
  HidReport r{};
  std::size_t i = 0;
  for (auto b : head) {
    // Head bytes beyond the 64th are dropped rather than written past the array.
    if (i == kReportSize) break;
    r[i++] = b;
  }
  return r;
}

bool StartsWith(const HidReport& report, std::initializer_list<std::uint8_t> head) {
  if (head.size() > kReportSize) return false;
  std::size_t i = 0;
  for (auto b : head) {
    if (report[i++] != b) return false;
  }
  return true;
}

std::size_t ClampPayloadLength(std::uint8_t length) { return length > kMaxPayload ? kMaxPayload : length; }

std::string SevenByteDump(const HidReport& r) {
  char text[100];
  std::snprintf(text, sizeof text, "0x%02X  0x%02X  0x%02X  0x%02X 0x%02X  0x%02X  0x%02X", r[0], r[1], r[2], r[3],
                r[4], r[5], r[6]);
  return text;
}

}  // namespace hid
