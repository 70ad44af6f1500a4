// The table of orders the mainboard can give by name, and the one registry
// of the process. Looked up by the dispatcher on the serial reader threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "commands/report_poster.h"

namespace commands {

class CommandRegistry {
 public:
  using Table = std::map<std::string, std::unique_ptr<Command>, std::less<>>;

  explicit CommandRegistry(Table table) : table_(std::move(table)) {}
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // The command registered under exactly this name (byte-wise), or nullptr.
  Command* Lookup(std::string_view name) const;

  // The registered names, in byte order.
  std::vector<std::string> Names() const;

 private:
  const Table table_;
};

// The one table: every order whose work this service carries out, each under
// its wire name. Adding an order is a class and one line here.
CommandRegistry::Table StandardCommands(ReportPoster poster);

// The process's registry, made from StandardCommands exactly once, by the
// first call from any thread; the poster of that first call is kept (start-up
// calls it with the report thread's poster before the serial link starts).
CommandRegistry& ProcessCommandRegistry(ReportPoster poster = {});

}  // namespace commands
