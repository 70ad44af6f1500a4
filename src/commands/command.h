// The base of every order the mainboard gives by name over the serial link.
// Commands run on the serial reader thread that dispatched the message.
#pragma once

#include <string>

namespace commands {

class Command {
 public:
  Command() = default;
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Carries out the command with the message's "commandText" ("" when the
  // message has none or it is not a string).
  virtual void Execute(std::string text) = 0;

  // Carries out the command and reports success. Only commands whose result
  // is answered override it; the base does nothing and returns false.
  virtual bool ExecuteWithResult(std::string text);
};

}  // namespace commands
