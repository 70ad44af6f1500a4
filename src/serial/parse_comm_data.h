// The dispatcher of the serial link: parses each received payload (a JSON
// envelope), runs the command it names and sends the replies that are due.
// Runs on the reader thread of the port that received the frame; several
// reader threads may run it at once while the handshake is searching.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commands/command_registry.h"
#include "serial/frame_assembler.h"

namespace serial {

// Sends a complete JSON text (line feed included) to the mainboard.
using ReplySender = std::function<void(std::string text)>;

// ParseCommData with its collaborators given: the command registry and the
// sender of replies. `text` is zero-terminated and parsed up to that zero;
// `length` is only logged. True for a message of the kinds "pcControl",
// "AppReply" and "AndroidCMD"; false for anything else, including a root that
// is not an object. Never throws. `parsed`, when given, is set to whether
// the text parsed as JSON.
bool DispatchCommData(const char* text, std::int32_t length, const commands::CommandRegistry& registry,
                      const ReplySender& send, bool* parsed = nullptr);

// The service's dispatcher: the process's command registry, replies through
// SendToMainboard.
bool ParseCommData(const char* text, std::int32_t length);

// ParseCommData as the frame assembler calls it: its result, and whether the
// payload parsed.
FrameAssembler::DispatchResult ParseCommDataFrame(const char* text, std::int32_t length);

// The text as it may be logged: the whole value of every member whose key
// reads "password" or "userName" once its escapes are read, at any depth and of any JSON
// type, replaced by a mask. For texts the JSON reader parsed; the dispatcher
// logs a text it could not parse only up to its first possible key.
std::string MaskPassword(const std::string& text);

}  // namespace serial
