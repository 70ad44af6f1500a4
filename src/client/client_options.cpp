#include "client/client_options.h"

#include <cstdlib>

namespace client {
namespace {

bool ParseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && out >= 0;
}

bool ParseCount(const std::string& text, int& out) {
  double value = 0;
  if (!ParseNumber(text, value) || value != static_cast<int>(value) || value > 1000000) return false;
  out = static_cast<int>(value);
  return true;
}

Parsed Fail(std::string error) { return Parsed{std::nullopt, std::move(error)}; }

}  // namespace

const char* UsageText() {
  return "usage: varnel-client [--host H] [--port P] [--timeout S] COMMAND ...\n"
         "  send [--special] X1,Y1,X2,Y2 ...   send coordinate data, show the answer\n"
         "  listen [--reject N] [--count K] [--duration S]\n"
         "                                    show relayed 0x70 data and answer it\n"
         "  raw HEX ...                        send bytes as they are, show what comes back\n";
}

Parsed ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::optional<Command> command;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--host" || a == "--port" || a == "--timeout" || a == "--reject" ||
                            a == "--count" || a == "--duration";
    if (takesValue && i + 1 == args.size()) return Fail(a + " needs a value");
    double number = 0;
    int whole = 0;
    if (a == "--host") {
      o.host = args[++i];
    } else if (a == "--port") {
      if (!ParseCount(args[++i], whole) || whole < 1 || whole > 65535) return Fail("--port wants 1 to 65535");
      o.port = static_cast<std::uint16_t>(whole);
    } else if (a == "--timeout") {
      if (!ParseNumber(args[++i], number)) return Fail("--timeout wants seconds");
      o.timeout = number;
    } else if (a == "--reject") {
      if (!ParseCount(args[++i], o.reject)) return Fail("--reject wants a count");
    } else if (a == "--count") {
      if (!ParseCount(args[++i], whole)) return Fail("--count wants a count");
      o.count = whole;
    } else if (a == "--duration") {
      if (!ParseNumber(args[++i], number)) return Fail("--duration wants seconds");
      o.duration = number;
    } else if (a == "--special") {
      o.special = true;
    } else if (!command) {
      if (a == "send") command = Command::Send;
      else if (a == "listen") command = Command::Listen;
      else if (a == "raw") command = Command::Raw;
      else return Fail("unknown command " + a);
    } else {
      operands.push_back(a);
    }
  }
  if (!command) return Fail("no command given");
  o.command = *command;
  switch (o.command) {
    case Command::Send:
      if (operands.empty()) return Fail("send wants at least one X1,Y1,X2,Y2 group");
      for (const auto& text : operands) {
        auto group = ParseGroup(text);
        if (!group) return Fail("a group is X1,Y1,X2,Y2 (pixels, 0 to 65535): " + text);
        o.groups.push_back(*group);
      }
      // The length byte holds the kind byte and at most 31 groups.
      if (o.groups.size() > 31) return Fail("at most 31 groups fit one packet");
      break;
    case Command::Listen:
      if (!operands.empty()) return Fail("listen takes no operands");
      break;
    case Command::Raw: {
      if (operands.empty()) return Fail("raw wants the bytes to send");
      std::string all;
      for (const auto& text : operands) all += text;
      auto bytes = ParseHex(all);
      if (!bytes) return Fail("not hexadecimal bytes: " + all);
      o.raw = *bytes;
      break;
    }
  }
  return Parsed{o, {}};
}

}  // namespace client
