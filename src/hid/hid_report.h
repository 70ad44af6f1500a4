// HidReport, the 64-byte report of both mainboard HID channels, and the small
// pure helpers every user of a report needs. Called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace hid {

inline constexpr std::size_t kReportSize = 64;
using HidReport = std::array<std::uint8_t, kReportSize>;

// A payload that starts at byte 5 ends at byte 63 at the latest.
inline constexpr std::size_t kMaxPayload = 59;

// The report's checksum: bytes 0 to 62 summed as unsigned bytes, modulo 255.
std::uint8_t ReportChecksum(const HidReport& report);

// Puts the checksum into byte 63.
void SetChecksum(HidReport& report);

// A report with the given first bytes and zeros after them.
HidReport MakeReport(std::initializer_list<std::uint8_t> head);

// True when the report begins with these bytes.
bool StartsWith(const HidReport& report, std::initializer_list<std::uint8_t> head);

// A length byte of a report, cut to what fits behind byte 4 (59). A larger
// value would point past the report.
std::size_t ClampPayloadLength(std::uint8_t length);

// The first seven bytes as "0x%02X  0x%02X  0x%02X  0x%02X 0x%02X  0x%02X  0x%02X",
// the dump both channels log for what they receive.
std::string SevenByteDump(const HidReport& report);

// The text of a one-character log detail: the character and its terminating
// zero, as the hex log shows them ("0" gives 3000).
inline constexpr char kHexZero[2] = {'0', '\0'};
inline constexpr char kHexTwo[2] = {'2', '\0'};

}  // namespace hid
