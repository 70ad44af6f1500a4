// The command table: which names are registered, exact lookup, and the
// process's registry made once even when reader threads race for it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/clear_system_file_command.h"
#include "commands/command_registry.h"
#include "commands/interval_commands.h"
#include "commands/meeting_command.h"
#include "commands/monitor_software_command.h"
#include "commands/wifi_commands.h"
#include "reports/report_intervals.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using commands::CommandRegistry;
using testing_support::CapturedLog;
using testing_support::TestPc;

TEST(CommandRegistryTest, RegistersExactlyTheOrdersThisServiceCarriesOut) {
  CommandRegistry registry(commands::StandardCommands({}));
  EXPECT_EQ((std::vector<std::string>{"CLEAR_SYSTEM_FILE", "DISABLE_WIFI", "ENABLE_WIFI", "MONITOR_SOFTWARE",
                                      "START_MEETING_APP",
                                      "UPDATE_HARDWARE_INTERVAL", "UPDATE_MONITOR_INTERVAL"}),
            registry.Names());
  struct Case {
    const char* name;
    bool registered;
  };
  const Case cases[] = {
      {"CLEAR_SYSTEM_FILE", true},
      {"UPDATE_HARDWARE_INTERVAL", true},
      {"UPDATE_MONITOR_INTERVAL", true},
      {"START_MEETING_APP", true},
      {"DISABLE_WIFI", true},
      {"ENABLE_WIFI", true},
      {"MONITOR_SOFTWARE", true},
      // Their work is done elsewhere or not at all in this build.
      {"AUTO_UPDATE", false},
      // Byte-wise: case, blanks and prefixes count.
      {"clear_system_file", false},
      {"CLEAR_SYSTEM_FILE ", false},
      {"UPDATE_HARDWARE", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.registered, registry.Lookup(c.name) != nullptr);
  }
  EXPECT_NE(nullptr, dynamic_cast<commands::ClearSystemFileCommand*>(registry.Lookup("CLEAR_SYSTEM_FILE")));
  EXPECT_NE(nullptr, dynamic_cast<commands::MeetingCommand*>(registry.Lookup("START_MEETING_APP")));
  EXPECT_NE(nullptr, dynamic_cast<commands::DisableWifiCommand*>(registry.Lookup("DISABLE_WIFI")));
  EXPECT_NE(nullptr, dynamic_cast<commands::EnableWifiCommand*>(registry.Lookup("ENABLE_WIFI")));
  EXPECT_NE(nullptr, dynamic_cast<commands::MonitorSoftwareCommand*>(registry.Lookup("MONITOR_SOFTWARE")));
  EXPECT_NE(nullptr,
            dynamic_cast<commands::UpdateHardwareIntervalCommand*>(registry.Lookup("UPDATE_HARDWARE_INTERVAL")));
  EXPECT_NE(nullptr,
            dynamic_cast<commands::UpdateMonitorIntervalCommand*>(registry.Lookup("UPDATE_MONITOR_INTERVAL")));
}

TEST(CommandRegistryTest, BaseExecuteWithResultReportsFailure) {
  TestPc pc;
  CapturedLog log;
  std::vector<unsigned> posts;
  CommandRegistry registry(commands::StandardCommands([&](unsigned message) { posts.push_back(message); }));
  // START_MEETING_APP answers with a result of its own; the others keep the
  // base's, which says false and does nothing: "9" is a valid interval, so
  // carrying the order out would store it, post and log (every order logs
  // its start line).
  for (const char* name : {"CLEAR_SYSTEM_FILE", "UPDATE_HARDWARE_INTERVAL", "UPDATE_MONITOR_INTERVAL", "DISABLE_WIFI",
                           "ENABLE_WIFI", "MONITOR_SOFTWARE"}) {
    SCOPED_TRACE(name);
    reports::HardwareReportInterval() = 300;
    reports::MonitorReportInterval() = 300;
    posts.clear();
    log.Clear();
    ASSERT_NE(nullptr, registry.Lookup(name));
    EXPECT_FALSE(registry.Lookup(name)->ExecuteWithResult("9"));
    EXPECT_EQ(300, reports::HardwareReportInterval().load());
    EXPECT_EQ(300, reports::MonitorReportInterval().load());
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(log.Messages().empty());
  }
}

TEST(CommandRegistryConcurrencyTest, ProcessRegistryIsMadeOnceForAllThreads) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<const CommandRegistry*> seen(kThreads, nullptr);
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = &commands::ProcessCommandRegistry();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  const std::set<const CommandRegistry*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(1u, distinct.size());
  EXPECT_EQ(&commands::ProcessCommandRegistry(), *distinct.begin());
  EXPECT_NE(nullptr, commands::ProcessCommandRegistry().Lookup("UPDATE_MONITOR_INTERVAL"));
}

}  // namespace
