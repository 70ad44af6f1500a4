// COM apartment check on Windows.
#include "support/com_apartment.h"

#include <windows.h>
#include <objbase.h>

namespace testing_support {

std::optional<bool> ComApartmentFree() {
  // A leftover apartment-threaded initialisation makes this RPC_E_CHANGED_MODE;
  // a leftover multithreaded one S_FALSE. Only S_OK means none was left.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr == S_OK;
}

}  // namespace testing_support
