// The registry through the seam: the simulated registry on Linux, the real
// one (under Wine) on Windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "support/multi_string.h"
#include "support/test_pc.h"

namespace {

using testing_support::TestPc;
namespace reg = platform::registry;
using reg::Hive;
using reg::View;

// Writes values through the registry layer and reads them back, checking names, types, sizes,
// views and failures. Every test writes the values it expects to find, so none relies on another
// having run before it. Reading a string takes a size limit, and a failed call is told by its
// result, not by an empty value. The key names contain VarnelServiceTest, which keeps them apart
// from other data when the registry is a real one.
const char* kKey = "Software\\VarnelServiceTest\\Values";

// GoogleTest builds a new fixture object for each test, so pc is set up before the body runs and
// torn down after it. The bodies never name pc, yet they depend on it being there.
class RegistryTest : public ::testing::Test {
 protected:
  TestPc pc;
};

TEST_F(RegistryTest, StringsAndDwordsRoundTripCaseInsensitively) {
  // The closing backslash is deliberate: it has to come back unchanged and not run into whatever
  // the store puts after the text.
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, kKey, "Path", "C:\\Program Files\\Morva\\").ok());
  ASSERT_TRUE(reg::WriteDword(Hive::CurrentUser, kKey, "MORVA", 0xC1).ok());
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, kKey, "Tricky", "dword:12").ok());
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, kKey, "Spaced", "  two leading spaces ").ok());

  EXPECT_TRUE(reg::KeyExists(Hive::CurrentUser, "SOFTWARE\\varnelservicetest\\VALUES"));
  // No value was written to this parent key; it exists because writing to kKey created the whole
  // path.
  EXPECT_TRUE(reg::KeyExists(Hive::CurrentUser, "Software\\VarnelServiceTest"));
  EXPECT_EQ("C:\\Program Files\\Morva\\", reg::ReadString(Hive::CurrentUser, kKey, "path", 256).value());
  EXPECT_EQ(0xC1u, reg::ReadDword(Hive::CurrentUser, kKey, "morva").value());
  // A string that looks like a DWORD stays a string.
  EXPECT_EQ("dword:12", reg::ReadString(Hive::CurrentUser, kKey, "Tricky", 256).value());
  // Reading a value as the other type fails instead of converting it, in both directions.
  EXPECT_FALSE(reg::ReadString(Hive::CurrentUser, kKey, "MORVA", 256).ok());
  EXPECT_FALSE(reg::ReadDword(Hive::CurrentUser, kKey, "Path").ok());

  // A third spelling of the name replaces the same value, 0xC1 becoming 2, instead of adding a
  // second one.
  ASSERT_TRUE(reg::WriteDword(Hive::CurrentUser, kKey, "Morva", 2).ok());
  EXPECT_EQ(2u, reg::ReadDword(Hive::CurrentUser, kKey, "MORVA").value());
  // Later writes rewrite the store; a string keeps its spaces through them.
  EXPECT_EQ("  two leading spaces ", reg::ReadString(Hive::CurrentUser, kKey, "Spaced", 256).value());
}

TEST_F(RegistryTest, MultiStringsAreReadInOrder) {
  const std::string key = "SOFTWARE\\VarnelServiceTest\\Multi";
  ASSERT_TRUE(reg::WriteString(Hive::LocalMachine, key, "Plain", "multi:not one").ok());
  ASSERT_TRUE(testing_support::WriteMultiString(key, "Keys", {"first", "second one"}));
  ASSERT_TRUE(testing_support::WriteMultiString(key, "Empty", {}));
  EXPECT_EQ(reg::ReadMultiString(Hive::LocalMachine, key, "keys", 1024).value(),
            (std::vector<std::string>{"first", "second one"}));
  EXPECT_TRUE(reg::ReadMultiString(Hive::LocalMachine, key, "Empty", 1024).value().empty());
  EXPECT_FALSE(reg::ReadMultiString(Hive::LocalMachine, key, "Keys", 8).ok());
  // A string that looks like a multi-string stays a string, and neither type reads as the other.
  EXPECT_EQ("multi:not one", reg::ReadString(Hive::LocalMachine, key, "Plain", 256).value());
  EXPECT_FALSE(reg::ReadMultiString(Hive::LocalMachine, key, "Plain", 256).ok());
  EXPECT_FALSE(reg::ReadString(Hive::LocalMachine, key, "Keys", 256).ok());
  auto missing = reg::ReadMultiString(Hive::LocalMachine, key, "Absent", 256);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, 2);
  // Rewriting the store keeps the multi-string.
  ASSERT_TRUE(reg::WriteDword(Hive::LocalMachine, key, "Other", 1).ok());
  EXPECT_EQ(reg::ReadMultiString(Hive::LocalMachine, key, "Keys", 1024).value().size(), 2u);
}

TEST_F(RegistryTest, MissingKeysValuesAndShortBuffersFail) {
  EXPECT_FALSE(reg::KeyExists(Hive::LocalMachine, "SOFTWARE\\VarnelServiceTest\\Nowhere"));
  EXPECT_FALSE(reg::ReadString(Hive::LocalMachine, "SOFTWARE\\VarnelServiceTest\\Nowhere", "x", 256).ok());
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, kKey, "Long", std::string(300, 'a')).ok());
  // Text over the limit makes the read fail; it is not cut short. The limit counts the closing
  // null, so 300 characters need 301.
  EXPECT_FALSE(reg::ReadString(Hive::CurrentUser, kKey, "Long", 256).ok());
  EXPECT_EQ(300u, reg::ReadString(Hive::CurrentUser, kKey, "Long", 301).value().size());
  EXPECT_FALSE(reg::ReadString(Hive::CurrentUser, kKey, "Absent", 256).ok());
}

TEST_F(RegistryTest, ThirtyTwoBitViewIsTheWow6432Node) {
  const char* key = "SOFTWARE\\VarnelServiceTest\\Uninstall\\{X}_is1";
  ASSERT_TRUE(reg::WriteString(Hive::LocalMachine, key, "InstallLocation", "C:\\Suite\\", View::View32).ok());
  // The value written through the 32-bit view is looked up at its redirected place by its full
  // path in the 64-bit view.
  auto viaNode = reg::ReadString(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\VarnelServiceTest\\Uninstall\\{X}_is1",
                                 "InstallLocation", 256, View::View64);
  ASSERT_TRUE(viaNode.ok());
  EXPECT_EQ("C:\\Suite\\", viaNode.value());
  // The unredirected path must stay absent, or the write would have landed in both views.
  EXPECT_FALSE(reg::KeyExists(Hive::LocalMachine, key, View::View64));
}

TEST_F(RegistryTest, EnumeratesValuesInOrder) {
  const char* key = "Software\\VarnelServiceTest\\Enum";
  // The backslashes here belong to the value's name and do not open subkeys, unlike those in a key
  // path.
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, key, "\\Device\\Serial0", "COM1").ok());
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, key, "\\Device\\Serial1", "COM3").ok());
  ASSERT_TRUE(reg::WriteDword(Hive::CurrentUser, std::string(key) + "\\Child", "v", 1).ok());
  auto values = reg::EnumValues(Hive::CurrentUser, key);
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(2u, values.value().size()) << "a subkey is not one of the key's values";
  // The expected order is the one of writing, which here is also alphabetical.
  EXPECT_EQ("\\Device\\Serial0", values.value()[0].name);
  EXPECT_EQ("COM1", values.value()[0].data);
  EXPECT_EQ("COM3", values.value()[1].data);
}

TEST_F(RegistryTest, AFailedWriteTellsWhetherTheKeyCouldBeCreated) {
  if (!TestPc::Simulated()) GTEST_SKIP() << "a real registry cannot be made to fail on purpose";
  // The key has to exist before rewrites are blocked, so that the first failing write gets past
  // key creation and reports another operation.
  ASSERT_TRUE(reg::WriteDword(Hive::CurrentUser, kKey, "Existing", 1).ok());
  // The store is rewritten through "<hive file>.tmp<pid>"; a folder of that
  // name makes every rewrite fail.
  const std::string blocker =
      std::string(std::getenv("VARNEL_PC_ROOT")) + "/registry/HKCU.reg.tmp" + std::to_string(platform::process::CurrentPid());
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  auto toExisting = reg::WriteDword(Hive::CurrentUser, kKey, "Existing", 2);
  ASSERT_FALSE(toExisting.ok());
  EXPECT_NE(reg::kCreateKeyOperation, toExisting.error().operation);
  auto toNew = reg::WriteDword(Hive::CurrentUser, "Software\\VarnelServiceTest\\New", "v", 1);
  ASSERT_FALSE(toNew.ok());
  EXPECT_EQ(reg::kCreateKeyOperation, toNew.error().operation);
  std::filesystem::remove(blocker);
  // Both failed writes must leave no trace: the old 1 is still read, not 2, and the new key does
  // not exist.
  EXPECT_EQ(1u, reg::ReadDword(Hive::CurrentUser, kKey, "Existing").value());
  EXPECT_FALSE(reg::KeyExists(Hive::CurrentUser, "Software\\VarnelServiceTest\\New"));
}

TEST_F(RegistryTest, NonAsciiKeyNames) {
  // "钉钉" is a meeting application's key; GBK on Windows, UTF-8 on Linux.
  const std::string key = "Software\\VarnelServiceTest\\钉钉";
  ASSERT_TRUE(reg::WriteString(Hive::CurrentUser, key, "Path", "C:\\钉钉\\").ok());
  EXPECT_EQ("C:\\钉钉\\", reg::ReadString(Hive::CurrentUser, key, "Path", 256).value());
}

}  // namespace
