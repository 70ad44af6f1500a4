// The command line of varnel-client: the commands and options of the
// development tool of the same name, so a technician's notes work with both.
//
//   varnel-client [--host H] [--port P] [--timeout S] send [--special] X1,Y1,X2,Y2 ...
//   varnel-client [...] listen [--reject N] [--count K] [--duration S]
//   varnel-client [...] raw HEX ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client_packets.h"

namespace client {

enum class Command { Send, Listen, Raw };

struct Options {
  Command command = Command::Send;
  std::string host = "127.0.0.1";
  std::uint16_t port = 9090;
  double timeout = 5.0;  // seconds to wait for an answer (send, raw)
  bool special = false;
  std::vector<Group> groups;
  int reject = 0;                  // listen: reject each packet this many times first
  std::optional<int> count;        // listen: stop after this many relay packets
  std::optional<double> duration;  // listen: stop after this many seconds
  Bytes raw;
};

// The options, or the text of what is wrong with the command line.
struct Parsed {
  std::optional<Options> options;
  std::string error;
};

Parsed ParseOptions(const std::vector<std::string>& args);

// The usage text shown with an error or for --help.
const char* UsageText();

}  // namespace client
