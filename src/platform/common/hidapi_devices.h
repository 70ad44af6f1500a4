// What both backends read from hidapi the same way. They differ only in how
// hidapi's wide strings become the system's narrow text, which they pass in.
#pragma once

#include <hidapi.h>

#include <string>
#include <vector>

#include "platform/hid.h"

namespace platform::hid::hidapi {

template <typename Narrow>
std::vector<DeviceInfo> EnumerateDevices(Narrow narrow) {
  std::vector<DeviceInfo> out;
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* d = list; d != nullptr; d = d->next) {
    DeviceInfo info;
    info.path = d->path != nullptr ? d->path : "";
    info.vendorId = d->vendor_id;
    info.productId = d->product_id;
    info.usagePage = d->usage_page;
    info.usage = d->usage;
    info.releaseNumber = d->release_number;
    info.productString = narrow(d->product_string);
    info.serialNumber = narrow(d->serial_number);
    out.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  return out;
}

// hidapi's text for the last error of dev (of the library when dev is null).
template <typename Narrow>
std::string ErrorText(hid_device* dev, Narrow narrow) {
  const wchar_t* text = hid_error(dev);
  return text != nullptr ? narrow(text) : std::string("unknown hidapi error");
}

}  // namespace platform::hid::hidapi
