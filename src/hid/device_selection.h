// Which HID collection of the mainboard serves which channel, which
// status-report scheme its product id selects, and which unplugged device
// interfaces are the mainboard's. Pure functions; called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace hid {

inline constexpr std::uint16_t kVendorMain = 0x28E1;   // 10465
inline constexpr std::uint16_t kVendorOther = 0x227D;  // 8829

enum class ChannelKind { Tv, Touch };

// The selection table:
//   TV command channel:  0x28E1 with usage page 0xFFF0 or usage 0xF0; 0x227D with usage 0xF0.
//   touch-frame channel: 0x28E1 with usage 0xF0 or usage 0xA1;       0x227D with usage 0xA1.
// No other vendor is ever taken.
bool MatchesChannel(ChannelKind kind, const platform::hid::DeviceInfo& device);

// Index of the first entry of the list that matches, in list order.
std::optional<std::size_t> SelectDevice(ChannelKind kind, const std::vector<platform::hid::DeviceInfo>& devices);

// The M scheme: product id 0xB010 or above, or exactly 0x1106.
bool IsMSchemeProduct(std::uint16_t productId);

// True when an unplugged interface's name holds "VID_28E1" or "VID_227D"
// (case-sensitive, as the system spells vendor ids in interface names).
bool NamesMainboard(const std::string& interfaceName);

}  // namespace hid
