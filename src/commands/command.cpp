// The base command's default operation.
#include "commands/command.h"

namespace commands {

bool Command::ExecuteWithResult(std::string) { return false; }

}  // namespace commands
