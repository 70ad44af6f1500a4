// Error texts from the system's message tables.
#include "platform/error_text.h"

#include <windows.h>

namespace platform::error_text {

namespace {

// A module whose message table is loaded as data, once per thread.
class MessageModule {
 public:
  explicit MessageModule(const char* name) : name_(name) {}
  ~MessageModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  MessageModule(const MessageModule&) = delete;
  MessageModule& operator=(const MessageModule&) = delete;

  HMODULE Get() {
    if (module_ == nullptr) module_ = LoadLibraryExA(name_, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module_;
  }

 private:
  const char* name_;
  HMODULE module_ = nullptr;
};

}  // namespace

std::optional<std::string> ErrorText(std::uint32_t code) {
  thread_local MessageModule netmsg("netmsg.dll");
  thread_local MessageModule wininet("wininet.dll");
  thread_local MessageModule pdh("pdh.dll");
  MessageModule* source = nullptr;
  if (code >= 2100 && code <= 2999) {
    source = &netmsg;
  } else if (code >= 12000 && code <= 12189) {
    source = &wininet;
  } else if (code >= 0x800007D0u && code <= 0xC0000BFEu) {
    source = &pdh;
  }
  HMODULE module = source != nullptr ? source->Get() : nullptr;
  if (source != nullptr && module == nullptr) return std::nullopt;
  const bool fromSystem = source == nullptr;
  char buf[1024] = {};
  const DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS | (fromSystem ? FORMAT_MESSAGE_FROM_SYSTEM : FORMAT_MESSAGE_FROM_HMODULE);
  DWORD n = FormatMessageA(flags, module, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
  if (n == 0) return std::nullopt;
  std::string text(buf, n);
  if (text.size() >= 2 && text[text.size() - 2] == '\r' && text.back() == '\n') text.resize(text.size() - 2);
  return text;
}

}  // namespace platform::error_text
