// New GUIDs from CoCreateGuid.
#include "platform/guid.h"

#include <windows.h>
#include <objbase.h>

namespace platform::guid {

base::Result<Value> New() {
  GUID g{};
  const HRESULT hr = CoCreateGuid(&g);
  if (FAILED(hr)) return base::MakeOsError("CoCreateGuid", static_cast<std::int32_t>(hr), "");
  Value v;
  v.data1 = g.Data1;
  v.data2 = g.Data2;
  v.data3 = g.Data3;
  for (std::size_t i = 0; i < 8; ++i) v.data4[i] = g.Data4[i];
  return v;
}

}  // namespace platform::guid
