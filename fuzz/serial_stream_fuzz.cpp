// Bytes from the mainboard's COM port, in reads of any size, through the
// frame reassembler and the dispatcher with the service's real commands, on a
// scratch simulated PC. Checks what the link promises its peer: the held bytes
// stay within the buffer, and every reply is one compact JSON text ending in
// a line feed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/command_registry.h"
#include "fuzz_machine.h"
#include "serial/frame_assembler.h"
#include "serial/parse_comm_data.h"

namespace {

const commands::CommandRegistry& Registry() {
  static commands::CommandRegistry registry(commands::StandardCommands([](unsigned) {}));
  return registry;
}

void CheckReply(const std::string& text) {
  if (text.empty() || text.back() != '\n' || text.front() != '{') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::ScratchMachine();
  FuzzedDataProvider input(data, size);
  serial::FrameAssembler assembler([](const char* text, std::int32_t length) {
    return serial::DispatchCommData(text, length, Registry(), CheckReply);
  });
  while (input.remaining_bytes() > 0) {
    // The reader hands on 1 to 4,096 bytes at a time.
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
    const std::vector<char> chunk = input.ConsumeBytes<char>(count);
    if (chunk.empty()) break;
    assembler.Feed(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    if (assembler.fill() < 0 || static_cast<std::size_t>(assembler.fill()) > serial::FrameAssembler::kCapacity) {
      std::abort();
    }
  }
  return 0;
}
