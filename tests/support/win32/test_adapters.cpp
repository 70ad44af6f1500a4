// Test adapters under Wine: root-enumerated devices of the network class,
// registered with SetupAPI and removed again. Wine keeps such devices in the
// prefix and lists them as present.
#include "support/test_adapters.h"

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <vector>

#include "platform/registry.h"

namespace testing_support {

namespace {

const GUID kNetClass = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

bool UnderWine() { return platform::registry::KeyExists(platform::registry::Hive::LocalMachine, "Software\\Wine"); }

}  // namespace

struct TestAdapters::State {
  struct Device {
    HDEVINFO set;
    SP_DEVINFO_DATA data;
  };
  std::vector<Device> devices;
};

TestAdapters::TestAdapters(TestPc& pc) : pc_(pc), state_(std::make_unique<State>()) {}

TestAdapters::~TestAdapters() {
  for (auto& d : state_->devices) {
    SetupDiRemoveDevice(d.set, &d.data);
    SetupDiDestroyDeviceInfoList(d.set);
  }
}

bool TestAdapters::Add(const std::string& description) {
  // Never on a real machine: it would keep a phantom adapter.
  if (!UnderWine()) return false;
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kNetClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  static const char kHardwareId[] = "root\\varnel_test_adapter\0";
  const bool made =
      SetupDiCreateDeviceInfoA(set, "NET", &kNetClass, nullptr, nullptr, DICD_GENERATE_ID, &data) &&
      SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_DEVICEDESC,
                                        reinterpret_cast<const BYTE*>(description.c_str()),
                                        static_cast<DWORD>(description.size() + 1)) &&
      SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(kHardwareId),
                                        sizeof kHardwareId) &&
      SetupDiRegisterDeviceInfo(set, &data, 0, nullptr, nullptr, nullptr);
  if (!made) {
    SetupDiDestroyDeviceInfoList(set);
    return false;
  }
  state_->devices.push_back({set, data});
  return true;
}

}  // namespace testing_support
