// The dispatcher of the serial link: parses each received payload (a JSON
// envelope), runs the command it names and sends the replies that are due.
// Runs on the reader thread of the port that received the frame; several
// reader threads may run it at once while the handshake is searching.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commands/command_registry.h"

namespace serial {

// Sends a complete JSON text (line feed included) to the mainboard.
using ReplySender = std::function<void(std::string text)>;

// ParseCommData with its collaborators given: the command registry and the
// sender of replies. `text` is zero-terminated and parsed up to that zero;
// `length` is only logged. True for a message of the kinds "pcControl",
// "AppReply" and "AndroidCMD"; false for anything else, including a root that
// is not an object. Never throws.
bool DispatchCommData(const char* text, std::int32_t length, const commands::CommandRegistry& registry,
                      const ReplySender& send);

// The service's dispatcher: the process's command registry, replies through
// SendToMainboard.
bool ParseCommData(const char* text, std::int32_t length);

// The text as it may be logged: the value of every "password" and
// "userName" member replaced by a mask.
std::string MaskPassword(const std::string& text);

}  // namespace serial
