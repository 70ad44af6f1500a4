// Whether the calling thread is left without a COM apartment, for tests of
// code that must balance every CoInitialize with one CoUninitialize. Windows
// only; the Linux build has no COM and gives no answer.
#pragma once

#include <optional>

namespace testing_support {

// True when the thread has no COM initialisation left (a multithreaded
// CoInitializeEx gives S_OK, and is undone at once); false when one is still
// in force. Empty on Linux.
std::optional<bool> ComApartmentFree();

}  // namespace testing_support
