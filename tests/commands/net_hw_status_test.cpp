// The wireless adapter walk: which adapters count as wireless, the decision
// per adapter, and DISABLE_WIFI and ENABLE_WIFI on a machine's adapters,
// faults of the installer included.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/command_registry.h"
#include "commands/net_hw_status.h"
#include "commands/wifi_commands.h"
#include "platform/net_adapters.h"
#include "platform/error_text.h"
#include "support/captured_log.h"
#include "support/test_adapters.h"
#include "support/test_pc.h"

namespace {

using commands::AdapterAction;
using testing_support::CapturedLog;
using testing_support::TestPc;
namespace net = platform::net_adapters;

TEST(WirelessAdapterTest, TheWordWirelessInAnyCaseMakesAnAdapterWireless) {
  struct Case {
    const char* description;
    bool wireless;
  };
  const Case cases[] = {
      {"Intel(R) Wireless-AC 9560 160MHz", true},
      {"Realtek RTL8821CE 802.11ac PCIe Adapter", false},
      {"TP-Link wireless USB Adapter", true},
      {"WIRELESS", true},
      {"wIrElEsS LAN", true},
      {"Wire less adapter", false},
      {"Intel(R) Ethernet Connection (7) I219-LM", false},
      {"无线网卡 Wireless", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.wireless, commands::IsWirelessDescription(c.description));
  }
}

TEST(WirelessAdapterTest, DisabledMeansAProblemFlagWithTheDisabledProblem) {
  struct Case {
    std::uint32_t status, problem;
    bool disabled;
  };
  const Case cases[] = {
      {0x400, 22, true}, {0x0180240A, 22, true}, {0x400, 21, false}, {0x0, 22, false}, {0x0180200A, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.status) + "/" + std::to_string(c.problem));
    EXPECT_EQ(c.disabled, commands::IsDisabledStatus({c.status, c.problem}));
  }
}

TEST(WirelessAdapterTest, DecisionForEveryAdapterState) {
  struct Case {
    std::optional<bool> disabled;  // none: the status could not be read
    bool disable;                  // the request
    bool wireless;
    AdapterAction action;
  };
  const Case cases[] = {
      // Status unread: changed as asked.
      {std::nullopt, true, true, AdapterAction::Disable},
      {std::nullopt, false, true, AdapterAction::Enable},
      {std::nullopt, true, false, AdapterAction::None},
      {std::nullopt, false, false, AdapterAction::None},
      // Disabled.
      {true, false, true, AdapterAction::Enable},
      {true, true, true, AdapterAction::None},
      {true, true, false, AdapterAction::None},
      {true, false, false, AdapterAction::None},
      // Enabled.
      {false, true, true, AdapterAction::Disable},
      {false, false, true, AdapterAction::None},
      {false, false, false, AdapterAction::None},
      {false, true, false, AdapterAction::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.disabled ? (*c.disabled ? "disabled" : "enabled") : "status unread") +
                 (c.disable ? ", disable" : ", enable") + (c.wireless ? ", wireless" : ", wired"));
    EXPECT_EQ(c.action, commands::ChooseAdapterAction(c.disable, c.wireless, c.disabled));
  }
}

// A simulated PC with four adapters: wired, wireless, wireless by its chip
// only, and a wireless one that is disabled.
class AdapterWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestPc::Simulated()) GTEST_SKIP() << "the adapters are the simulated PC's";
    AddAdapters(pc);
  }

  static void AddAdapters(TestPc& machine) {
    machine.SetSetting("adapter.0", "Intel(R) Ethernet Connection (7) I219-LM");
    machine.SetSetting("adapter.1", "Intel(R) Wireless-AC 9560 160MHz");
    machine.SetSetting("adapter.2", "Realtek RTL8821CE 802.11ac PCIe Adapter");
    machine.SetSetting("adapter.3", "TP-Link wireless USB Adapter");
    machine.SetSetting("adapter.3.disabled", "yes");
  }

  // Per adapter, as the installer reports it now: 'D' disabled, 'E' enabled,
  // '?' status unreadable.
  static std::string States() {
    std::string out;
    auto set = net::DeviceSet::OpenPresent(net::kNetClassGuid);
    EXPECT_TRUE(set.ok());
    if (!set) return out;
    for (std::uint32_t i = 0; set.value().Select(i); ++i) {
      auto status = set.value().Status();
      out += !status ? '?' : commands::IsDisabledStatus(status.value()) ? 'D' : 'E';
    }
    return out;
  }

  TestPc pc;
};

TEST_F(AdapterWalkTest, OnlyWirelessAdaptersChangeAndOnlyWhenNotAlreadySo) {
  CapturedLog log;
  EXPECT_EQ(1, commands::SetNetHWStatus(1));
  EXPECT_EQ("EDED", States());
  EXPECT_EQ(0, commands::SetNetHWStatus(1)) << "already disabled: no installer call";
  EXPECT_EQ("EDED", States());
  EXPECT_EQ(2, commands::SetNetHWStatus(0));
  EXPECT_EQ("EEEE", States());
  EXPECT_EQ(0, commands::SetNetHWStatus(0)) << "already enabled: no installer call";
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(AdapterWalkTest, FaultsAreLoggedAndTheWalkGoesOn) {
  struct Case {
    const char* what;
    unsigned failing;  // the adapter whose call fails
    const char* fail;  // which call
    int disable;
    int changed;
    std::string after;  // as States() shows them
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a description that cannot be read: the adapter is skipped", 1, "description", 1, 0,
       "EEED", {"读取网卡错误"}},
      {"a status that cannot be read: changed as asked, the disabled one too", 3, "status", 1, 2,
       "EDE?", {"CM_Get_DevNode_Status Error : No such device "}},
      {"a state change that fails: the next adapter still changes", 1, "change", 0, 1, "EEEE",
       {}},
      {"a state change that fails", 1, "change", 1, 1, "EEED",
       {"SetupDiCallClassInstaller Error : Permission denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPc fresh;
    AddAdapters(fresh);
    fresh.SetSetting("adapter." + std::to_string(c.failing) + ".fail", c.fail);
    CapturedLog log;
    EXPECT_EQ(c.changed, commands::SetNetHWStatus(c.disable));
    EXPECT_EQ(c.after, States());
    EXPECT_EQ(c.log, log.Messages());
  }
}

TEST_F(AdapterWalkTest, TheCommandsSwitchTheAdaptersBetweenTheirLines) {
  commands::CommandRegistry registry(commands::StandardCommands({}));
  CapturedLog log;
  registry.Lookup("DISABLE_WIFI")->Execute("ignored");
  EXPECT_EQ((std::vector<std::string>{"Execute  DisableWifiCommand start", "Execute  DisableWifiCommand end"}),
            log.Take());
  EXPECT_EQ("EDED", States());
  registry.Lookup("ENABLE_WIFI")->Execute("");
  EXPECT_EQ((std::vector<std::string>{"Execute  EnableWifiCommand start", "Execute  EnableWifiCommand end"}),
            log.Take());
  EXPECT_EQ("EEEE", States());
}

TEST(AdapterSetTest, AnAdapterListThatCannotBeHadIsLogged) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "the failure is the simulated PC's";
  TestPc pc;
  pc.SetSetting("adapter.0", "Intel(R) Wireless-AC 9560 160MHz");
  pc.SetSetting("adapter_set", "fails");
  CapturedLog log;
  EXPECT_EQ(0, commands::SetNetHWStatus(1));
  EXPECT_EQ((std::vector<std::string>{"SetNetHWStatus Error : Input/output error"}), log.Messages());
}

// A machine without any network adapter (Wine has none): the walk ends at
// once, logs nothing and changes nothing.
TEST(AdapterSetTest, NoAdapterChangesNothing) {
  TestPc pc;
  CapturedLog log;
  EXPECT_EQ(0, commands::SetNetHWStatus(1));
  EXPECT_EQ(0, commands::SetNetHWStatus(0));
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace

namespace {

// Adapters registered with the machine's own installer: under Wine the walk
// goes through SetupAPI and the configuration manager for real, reads each
// description in the buffer the system asks for and reaches the installer,
// which Wine makes refuse every property change (the parameters are refused
// with error 0, the installer call with ERROR_DI_DO_DEFAULT).
TEST(AdapterInstallerTest, OnlyTheWirelessAdapterIsAskedToChange) {
  TestPc pc;
  testing_support::TestAdapters adapters(pc);
  if (!adapters.Add("Varnel Test Ethernet Adapter") || !adapters.Add("Varnel Test Wireless-AC Adapter")) {
    GTEST_SKIP() << "no adapter can be made for a test on this machine";
  }
  CapturedLog log;
  EXPECT_EQ(1, commands::SetNetHWStatus(1));
  if (TestPc::Simulated()) {
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(1, commands::SetNetHWStatus(0)) << "disabled, so it is enabled again";
    return;
  }
  auto text = [](std::uint32_t code) { return platform::error_text::ErrorText(code).value_or(""); };
  EXPECT_EQ((std::vector<std::string>{"SetupDiSetClassInstallParams Error : " + text(0),
                                      "SetupDiCallClassInstaller Error : " + text(0xE000020E)}),
            log.Messages());
  EXPECT_EQ(0, commands::SetNetHWStatus(0)) << "still enabled: nothing to do";
}

}  // namespace
