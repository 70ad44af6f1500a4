// Dispatch of the JSON envelope by "commandType" and "commandItem".
#include "serial/parse_comm_data.h"

#include <json/value.h>

#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "commands/auto_update.h"
#include "commands/meeting_apps.h"
#include "core/log.h"
#include "serial/serial_link.h"

namespace serial {

namespace {

// The secrets a message may carry: the FTP credentials of AUTO_UPDATE.
constexpr const char* kPasswordName = "password";
constexpr const char* kUserName = "userName";
constexpr const char* kMask = "******";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past white space and comments, which the JSON reader allows between tokens.
std::size_t SkipGap(const std::string& text, std::size_t p) {
  for (;;) {
    while (p < text.size() && IsSpace(text[p])) ++p;
    if (text.compare(p, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", p + 2);
      p = close == std::string::npos ? text.size() : close + 2;
    } else if (text.compare(p, 2, "//") == 0) {
      const std::size_t eol = text.find_first_of("\r\n", p + 2);
      p = eol == std::string::npos ? text.size() : eol;
    } else {
      return p;
    }
  }
}

// Only a text holding "password", or an escape that could spell it in a key,
// can carry the member; every other text is logged as it is.
bool MayHoldPassword(std::string_view text) {
  if (text.find('\\') != std::string_view::npos || text.find("userName") != std::string_view::npos) return true;
  for (std::size_t at = text.find('w', 4); at != std::string_view::npos; at = text.find('w', at + 1)) {
    if (text.compare(at - 4, 8, kPasswordName) == 0) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string token from its opening quote: where it ends (one past the closing
// quote, or the end of an unterminated text) and whether it spells "password"
// or "userName" once its escapes are read. A string whose escapes cannot be read counts as
// spelling it when `doubtful` is set: nobody can tell what it was meant to be.
struct StringToken {
  std::size_t end = 0;
  bool terminated = false;
  bool spellsSecret = false;
};

StringToken ScanString(const std::string& text, std::size_t open, bool doubtful) {
  std::string decoded;
  bool broken = false;
  std::size_t p = open + 1;
  while (p < text.size() && text[p] != '"') {
    const char c = text[p];
    if (c != '\\') {
      decoded += c;
      ++p;
      continue;
    }
    if (p + 1 >= text.size()) {
      broken = true;
      p = text.size();
      break;
    }
    const char e = text[p + 1];
    p += 2;
    switch (e) {
      case '"': case '\\': case '/': decoded += e; break;
      case 'b': decoded += '\b'; break;
      case 'f': decoded += '\f'; break;
      case 'n': decoded += '\n'; break;
      case 'r': decoded += '\r'; break;
      case 't': decoded += '\t'; break;
      case 'u': {
        unsigned code = 0;
        int digits = 0;
        while (digits < 4 && p < text.size() && HexDigit(text[p]) >= 0) {
          code = code * 16 + static_cast<unsigned>(HexDigit(text[p]));
          ++p;
          ++digits;
        }
        if (digits < 4) broken = true;
        // The key is ASCII; any other code point cannot be part of it.
        decoded += code < 0x80 ? static_cast<char>(code) : '\x01';
        break;
      }
      default: broken = true; break;
    }
  }
  StringToken token;
  token.terminated = p < text.size();
  token.end = token.terminated ? p + 1 : text.size();
  token.spellsSecret = decoded == kPasswordName || decoded == kUserName || (doubtful && broken);
  return token;
}

// One past the JSON value that begins at `p`: a string, an object or array
// with everything nested in it, or a bare token. Unterminated values end at
// the end of the text.
std::size_t SkipValue(const std::string& text, std::size_t p) {
  if (p >= text.size()) return p;
  if (text[p] == '"') return ScanString(text, p, false).end;
  if (text[p] != '{' && text[p] != '[') {
    while (p < text.size() && text[p] != ',' && text[p] != '}' && text[p] != ']' && !IsSpace(text[p])) ++p;
    return p;
  }
  int depth = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"') {
      p = ScanString(text, p, false).end;
      continue;
    }
    if (c == '/' && (text.compare(p, 2, "/*") == 0 || text.compare(p, 2, "//") == 0)) {
      p = SkipGap(text, p);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return p + 1;
    }
    ++p;
  }
  return p;
}

// Where the text could begin to hold a password: one past the first string
// token that spells the key (with escapes, or with escapes that cannot be
// read), or npos.
std::size_t EndOfFirstPossibleKey(const std::string& text) {
  std::size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"') {
      const StringToken token = ScanString(text, p, true);
      if (token.spellsSecret) return token.end;
      p = token.end;
    } else if (c == '/' && (text.compare(p, 2, "/*") == 0 || text.compare(p, 2, "//") == 0)) {
      p = SkipGap(text, p);
    } else {
      ++p;
    }
  }
  return std::string::npos;
}

// The copy for the log line. A text the reader could not parse may be cut
// anywhere, so its string tokens cannot be trusted to say where a value ends:
// everything after the first possible key is masked.
std::string LoggedCopy(const std::string& text, bool parsed) {
  if (parsed) return MaskPassword(text);
  const std::size_t key = EndOfFirstPossibleKey(text);
  if (key == std::string::npos) return text;
  return text.substr(0, key) + kMask;
}

std::string StartMeetingReply(const Json::Value& root, bool ok) {
  // This reply alone carries no "dataType".
  Json::Value reply(Json::objectValue);
  reply["commandText"] = core::StringMember(root, "commandText");
  reply["commandResult"] = ok ? "success" : "failed";
  reply["commandType"] = core::StringMember(root, "commandType");
  reply["commandItem"] = core::StringMember(root, "commandItem");
  return core::WriteFastJson(reply);
}

bool Dispatch(const Json::Value& root, const commands::CommandRegistry& registry, const ReplySender& send) {
  if (!root.isObject()) return false;
  const std::string_view type = core::StringMemberView(root, "commandType");
  if (type == "pcControl") {
    if (core::StringMemberView(root, "commandItem") == "AUTO_UPDATE") {
      commands::HandleAutoUpdate(root);
      return true;
    }
    // Orders this service does not carry out are not registered: nothing is
    // done, and the message still counts as handled.
    if (commands::Command* command = registry.Lookup(core::StringMemberView(root, "commandItem"))) {
      command->Execute(core::StringMember(root, "commandText"));
    }
    return true;
  }
  if (type == "AppReply") {
    core::DefaultLogger().Write("HandShakeSuccess 握手成功！");
    return true;
  }
  if (type == "AndroidCMD") {
    const std::string_view item = core::StringMemberView(root, "commandItem");
    if (item == "START_MEETING_APP") {
      // Without a registered command nothing can be started: "failed".
      commands::Command* command = registry.Lookup("START_MEETING_APP");
      const bool ok = command != nullptr && command->ExecuteWithResult(core::StringMember(root, "commandText"));
      std::string reply = StartMeetingReply(root, ok);
      core::WriteLog("回复执行会议软件结果 %s", reply.c_str());
      if (send) send(std::move(reply));
      return true;
    }
    if (item == "CHECK_MEETING_APP") {
      std::string answer = commands::CheckMeetingApp();
      if (send) send(std::move(answer));
      return true;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string MaskPassword(const std::string& text) {
  std::string out;
  std::size_t copied = 0;  // text before this is in out already
  std::size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '/' && (text.compare(p, 2, "/*") == 0 || text.compare(p, 2, "//") == 0)) {
      p = SkipGap(text, p);
      continue;
    }
    if (c != '"') {
      ++p;
      continue;
    }
    const StringToken key = ScanString(text, p, false);
    p = key.end;
    if (!key.spellsSecret) continue;
    std::size_t colon = SkipGap(text, key.end);
    if (colon >= text.size() || text[colon] != ':') continue;
    const std::size_t begin = SkipGap(text, colon + 1);
    const std::size_t end = SkipValue(text, begin);
    out.append(text, copied, begin - copied);
    if (begin < text.size() && text[begin] == '"') {
      // A string keeps its quotes (the closing one only when it had one).
      out += '"';
      out += kMask;
      if (ScanString(text, begin, false).terminated) out += '"';
    } else {
      // Any other value, an object or array with all it holds included, goes whole.
      out += '"';
      out += kMask;
      out += '"';
    }
    copied = end;
    p = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

bool DispatchCommData(const char* text, std::int32_t length, const commands::CommandRegistry& registry,
                      const ReplySender& send, bool* parsed) {
  if (parsed != nullptr) *parsed = false;
  try {
    const char* safeText = text != nullptr ? text : "";
    const std::size_t size = std::strlen(safeText);
    // Members read before a syntax error count for the dispatch; whether the
    // text parsed decides only how it is logged, and tells the assembler.
    Json::Value root;
    std::string errors;
    const bool isJson = core::ParseWithCharReader(safeText, safeText + size, root, errors);
    if (parsed != nullptr) *parsed = isJson;
    // "ParseCommData start : %d, %s", built here: the line of every message
    // should not cost a formatting buffer of the log's full size.
    const std::string_view whole(safeText, size);
    // Each reader thread reuses its buffer: the line costs no allocation.
    thread_local std::string message;
    message.clear();
    message += "ParseCommData start : ";
    message += std::to_string(length);
    message += ", ";
    if (MayHoldPassword(whole)) {
      message += LoggedCopy(std::string(whole), isJson);
    } else {
      message += whole;
    }
    core::DefaultLogger().Write(message);
    return Dispatch(root, registry, send);
  } catch (const std::exception& e) {
    core::WriteLog("ParseCommData failed: %s", e.what());
    return false;
  }
}

namespace {

bool DispatchInProcess(const char* text, std::int32_t length, bool* parsed) {
  return DispatchCommData(text, length, commands::ProcessCommandRegistry(),
                          [](std::string reply) { SendToMainboard(std::move(reply)); }, parsed);
}

}  // namespace

bool ParseCommData(const char* text, std::int32_t length) { return DispatchInProcess(text, length, nullptr); }

FrameAssembler::DispatchResult ParseCommDataFrame(const char* text, std::int32_t length) {
  bool parsed = false;
  const bool handled = DispatchInProcess(text, length, &parsed);
  return {handled, parsed};
}

}  // namespace serial
