// Arbitrary contents of the TV information files, found at start or left by
// another tool, then updated by the store's writers. The store must not crash
// on what it finds, and what it writes must load again, or the next item
// would be taken as a broken file and replaced.
#include <fuzzer/FuzzedDataProvider.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_machine.h"
#include "hid/tv_info_store.h"
#include "platform/files.h"

namespace {

constexpr const char* kFolder = "C:\\ProgramData\\fuzz-xml\\";

void Plant(const std::string& windowsPath, const std::string& bytes) {
  std::ofstream out(platform::files::NativePath(windowsPath), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CheckLoads(const std::string& windowsPath) {
  const std::string host = platform::files::NativePath(windowsPath);
  if (!platform::files::Exists(windowsPath)) return;
  TiXmlDocument document;
  if (!document.LoadFile(host.c_str(), TIXML_ENCODING_LEGACY)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ScratchMachine();
  fuzzing::ResetFolder(kFolder);
  FuzzedDataProvider input(data, size);
  hid::TvInfoStore store(kFolder);
  const bool basic = input.ConsumeBool();
  const std::string value = input.ConsumeRandomLengthString(64);
  const std::string contents = input.ConsumeRemainingBytesAsString();
  if (basic) {
    Plant(store.BasicInfoPath(), contents);
    store.WriteBasicInfoItem("model", value, hid::BasicPlacement::Root);
    store.WriteBasicInfoItem("cpu", value, hid::BasicPlacement::Hardware);
    CheckLoads(store.BasicInfoPath());
  } else {
    Plant(store.UseInfoPath(), contents);
    store.WriteUseInfoItem("ontime", value, hid::UsePlacement::PowerOnRecord, true);
    store.UpdateLastOffTime(value);
    store.WriteUseInfoItem("identifier", value, hid::UsePlacement::Root, false);
    CheckLoads(store.UseInfoPath());
  }
  return 0;
}
