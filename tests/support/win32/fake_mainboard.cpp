// The Windows build has no simulated HID transport: Available() is false and
// the tests that need a mainboard skip. The rest only has to link.
#include "support/fake_mainboard.h"

namespace testing_support {

// Empty, but it must be a complete type before the constructor's make_unique and the destructor
// below.
struct FakeMainboard::State {};

// Only the two ids are filled in; the flag is ignored and the other fields keep the defaults of
// Device.
FakeMainboard::Device FakeMainboard::Mainboard(std::uint16_t vendorId, std::uint16_t productId, bool) {
  Device d;
  d.vendorId = vendorId;
  d.productId = productId;
  return d;
}

FakeMainboard::FakeMainboard() : state_(std::make_unique<State>()) {}
FakeMainboard::~FakeMainboard() = default;
bool FakeMainboard::Available() { return false; }
// Every device gets index 0, so the result does not tell devices apart here.
std::size_t FakeMainboard::AddDevice(const Device&) { return 0; }
void FakeMainboard::Unplug(std::size_t) {}
void FakeMainboard::Plug(std::size_t) {}
void FakeMainboard::RefuseOpens(std::size_t, bool) {}
void FakeMainboard::SendNotice(std::uint16_t, std::uint16_t, const std::string&) {}
int FakeMainboard::SendInput(const std::string&, const std::vector<std::uint8_t>&) { return 0; }
std::vector<FakeMainboard::Written> FakeMainboard::Writes() const { return {}; }
std::vector<FakeMainboard::Written> FakeMainboard::WritesTo(const std::string&) const { return {}; }
void FakeMainboard::ClearWrites() {}
// This and the other waits below return false at once, without using up the time a test allows.
bool FakeMainboard::WaitForWrites(const std::string&, std::size_t, int) const { return false; }
int FakeMainboard::OpenConnections(const std::string&) const { return 0; }
bool FakeMainboard::WaitForOpen(const std::string&, int, int) const { return false; }
bool FakeMainboard::WaitForSubscriber(int) const { return false; }
int FakeMainboard::Enumerations() const { return 0; }

// Does real work, unlike the methods above: pads the given bytes with zeros to 64, so a head of 3
// bytes is followed by 61 zeros. A head longer than 64 would be cut.
std::vector<std::uint8_t> Report(std::initializer_list<std::uint8_t> head) {
  std::vector<std::uint8_t> r(head);
  r.resize(64, 0);
  return r;
}

}  // namespace testing_support
