// The selection table and the scheme rule.
#include "hid/device_selection.h"

namespace hid {

// Classifies HID collections by vendor, usage page and usage, without keeping state. SelectDevice
// applies this test down the list, so list order decides between several matches. A kVendorMain
// collection with usage 0xF0 fits both channels.
bool MatchesChannel(ChannelKind kind, const platform::hid::DeviceInfo& d) {
  if (kind == ChannelKind::Tv) {
    if (d.vendorId == kVendorMain) return d.usagePage == 0xFFF0 || d.usage == 0xF0;
    if (d.vendorId == kVendorOther) return d.usage == 0xF0;
    return false;
  }
  if (d.vendorId == kVendorMain) return d.usage == 0xF0 || d.usage == 0xA1;
  if (d.vendorId == kVendorOther) return d.usage == 0xA1;
  return false;
}

std::optional<std::size_t> SelectDevice(ChannelKind kind, const std::vector<platform::hid::DeviceInfo>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (MatchesChannel(kind, devices[i])) return i;
  }
  return std::nullopt;
}

// 0xB00F fails and 0xB010 passes; 0x1106 lies below that range and needs its own test.
bool IsMSchemeProduct(std::uint16_t productId) { return productId > 0xB00F || productId == 0x1106; }

bool NamesMainboard(const std::string& interfaceName) {
  return interfaceName.find("VID_28E1") != std::string::npos || interfaceName.find("VID_227D") != std::string::npos;
}

}  // namespace hid
