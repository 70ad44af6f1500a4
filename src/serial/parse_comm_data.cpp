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

// The FTP credentials of an AUTO_UPDATE message.
constexpr const char* kMaskedKeys[] = {"\"password\"", "\"userName\""};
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
    if (text.compare(at - 4, 8, "password") == 0) return true;
  }
  return false;
}

// The copy for the log line. A "password" key written with escapes is not
// found in the text; the parsed message then shows it, and its masked copy is
// logged instead of the text.
std::string LoggedCopy(const std::string& text, const Json::Value& root) {
  std::string masked = MaskPassword(text);
  if (masked != text || !root.isObject() || (!root.isMember("password") && !root.isMember("userName"))) {
    return masked;
  }
  Json::Value copy = root;
  for (const char* key : {"password", "userName"}) {
    if (copy.isMember(key)) copy[key] = kMask;
  }
  std::string written = core::WriteFastJson(copy);
  if (!written.empty() && written.back() == '\n') written.pop_back();
  return written;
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

static std::string MaskMember(const std::string& text, const char* maskedKey) {
  std::string out = text;
  const std::size_t keyLength = std::strlen(maskedKey);
  std::size_t from = 0;
  for (;;) {
    std::size_t key = out.find(maskedKey, from);
    if (key == std::string::npos) break;
    std::size_t p = SkipGap(out, key + keyLength);
    if (p >= out.size() || out[p] != ':') {
      from = key + 1;
      continue;
    }
    p = SkipGap(out, p + 1);
    std::size_t begin = p;
    std::size_t end = p;
    std::string replacement;
    if (p < out.size() && out[p] == '"') {
      begin = p + 1;
      end = begin;
      while (end < out.size() && out[end] != '"') end += (out[end] == '\\') ? 2 : 1;
      if (end > out.size()) end = out.size();
      replacement = kMask;
    } else {
      // Not a string: the whole value token goes, in quotes.
      while (end < out.size() && out[end] != ',' && out[end] != '}' && out[end] != ']' && !IsSpace(out[end])) ++end;
      replacement = std::string("\"") + kMask + "\"";
    }
    out.replace(begin, end - begin, replacement);
    from = begin + replacement.size();
  }
  return out;
}

std::string MaskPassword(const std::string& text) {
  std::string out = text;
  for (const char* key : kMaskedKeys) out = MaskMember(out, key);
  return out;
}

bool DispatchCommData(const char* text, std::int32_t length, const commands::CommandRegistry& registry,
                      const ReplySender& send) {
  try {
    const char* safeText = text != nullptr ? text : "";
    const std::size_t size = std::strlen(safeText);
    // The parse result is not examined: members read before an error count.
    Json::Value root;
    std::string errors;
    core::ParseWithCharReader(safeText, safeText + size, root, errors);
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
      message += LoggedCopy(std::string(whole), root);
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

bool ParseCommData(const char* text, std::int32_t length) {
  return DispatchCommData(text, length, commands::ProcessCommandRegistry(),
                          [](std::string reply) { SendToMainboard(std::move(reply)); });
}

}  // namespace serial
