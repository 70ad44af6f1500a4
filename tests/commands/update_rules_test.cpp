// The automatic update's decisions over texts: versions, the mainboard's
// Base64, file names, the updater's command line, GUID digits, the package's
// word size and the archive's entry names.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <optional>
#include <string>

#include "commands/update_rules.h"

namespace {

using commands::AcceptsApplyVersion;
using commands::Base64Decode;
using commands::EntryPathInFolder;
using commands::IsPlainFileName;
using commands::IsVersionLower;
using commands::IsWellFormedVersion;
using commands::ParseVersion;
using commands::UpdaterCommandLine;

// Checks the update's decisions as functions from text to result, without touching files, settings
// or the log. Most tests are tables whose rows pair an input with the expected answer, and
// SCOPED_TRACE names the row that fails. Versions are read in two ways: ParseVersion and
// IsVersionLower take what they can get from a text, while IsWellFormedVersion accepts only a
// strict form. File names likewise have two rules, one for a single plain name and one for the
// paths stored in an archive.
TEST(UpdateVersionTest, ParseVersionReadsFourPartsAsAtolDoes) {
  struct Case {
    const char* text;
    // Missing parts and parts without a leading number are 0, and parts after the fourth are
    // dropped. A number ends at the first character that does not belong to it, so "140,0" gives
    // 140; one too large for long stops at LONG_MAX.
    std::array<long, 4> parts;
  } cases[] = {
      {"1.26.140,0", {1, 26, 140, 0}},
      {"1.27.4", {1, 27, 4, 0}},
      {"1.27.4.2", {1, 27, 4, 2}},
      {"", {0, 0, 0, 0}},
      {"1..2", {1, 0, 2, 0}},
      {"1.x.2", {1, 0, 2, 0}},
      {" 7.+3.-2", {7, 3, -2, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"12abc.5", {12, 5, 0, 0}},
      {"99999999999999999999999.1", {LONG_MAX, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseVersion(c.text), c.parts);
  }
}

TEST(UpdateVersionTest, OnlyAHigherTargetIsNewer) {
  struct Case {
    const char* current;
    const char* target;
    // True only if the current version is strictly below the target. Parts compare as numbers from
    // the left, so 2.0 is below 10.0 and 1.10 is not below 1.9; missing parts count as 0, so
    // 1.0.0,0 equals 1.0.0.0.
    bool lower;
  } cases[] = {
      {"1.26.140,0", "1.25.9", false},  {"1.26.140,0", "1.27.4", true},  {"1.26.140,0", "1.26.140", false},
      {"1.26.140,0", "1.26.140.1", true}, {"1.0.0,0", "1.0.1", true},    {"1.0.0,0", "1.0.0.0", false},
      {"", "0.0.0.1", true},            {"", "0", false},                {"2.0", "10.0", true},
      {"1.10", "1.9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.target);
    EXPECT_EQ(IsVersionLower(c.current, c.target), c.lower);
  }
}

// Stricter than ParseVersion, which would read "1.x.2" as 1.0.2. Leading zeros pass, but signs,
// blanks, line ends, commas and empty parts do not.
TEST(UpdateVersionTest, TargetMustBeOneToFourDottedNumbers) {
  for (const char* good : {"1", "1.28.19", "1.27.4.2", "0.0.0.0", "0010.2"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(IsWellFormedVersion(good));
  }
  for (const char* bad : {"", "1.x.2", "1..2", "1.2.3.4.5", ".1", "1.", "1,2", "-1.2", "+1", " 1.2", "1.2 ",
                          "1.2\n", "1/2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsWellFormedVersion(bad));
  }
}

TEST(UpdateVersionTest, FileNameMustBePlain) {
  for (const char* good : {"update.zip", "a", "...", ".hidden", "x y.zip", "console.zip", "COM10", "lpt0.zip",
                           "nul2.zip", "auxiliary", "CONOUT", "xnul", "com", ".nul"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(IsPlainFileName(good));
    EXPECT_FALSE(commands::IsDeviceName(good));
  }
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "c:x", "..\\up.zip", "/abs"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsPlainFileName(bad));
  }
  // Windows opens these as devices in any folder.
  for (const char* device : {"NUL", "nul", "CON", "PRN", "AUX", "COM1", "com9", "LPT1", "Lpt9", "CONIN$", "conout$",
                             "NUL.zip", "con.tar.gz", "aux.", "CON ", "prn .txt", "COM1.", "nul. .zip"}) {
    SCOPED_TRACE(device);
    EXPECT_TRUE(commands::IsDeviceName(device));
    EXPECT_FALSE(IsPlainFileName(device));
  }
}

// Each character of the alphabet adds 6 bits, and a byte is taken whenever 8 are there. "QQ" is
// 010000 010000: the first 8 bits are 0x41, "A", and the last 4 are dropped. Characters outside
// the alphabet add nothing.
TEST(UpdateBase64Test, DecodesLenientlyAsTheMainboardSends) {
  struct Case {
    const char* text;
    // Rows with zero bytes need the explicit length; a plain literal would end at the first zero.
    std::string bytes;
  } cases[] = {
      {"dXBkYXRlcg==", "updater"},
      {"dXBkYXRlcg", "updater"},                // no fill
      {"dXBk\r\nYXRl cg==", "updater"},         // line breaks and blanks skipped
      {"=d=X=B=k", "upd"},                      // fill anywhere is skipped
      {"QQ", "A"},                              // 12 bits: one byte, 4 dropped
      {"Q", ""},                                // 6 bits: nothing
      {"", ""},
      {"updater", std::string("\xba\x97\x5a\xb5\xea", 5)},  // not Base64, decoded all the same
      {"AAB4", std::string("\0\0x", 3)},        // zero bytes are kept
      {"+/+/", "\xfb\xff\xbf"},
      {"-_", ""},                               // the URL alphabet is not Base64's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

TEST(UpdaterCommandLineTest, CutsTheVersions) {
  struct Case {
    const char* current;
    const char* target;
    const char* line;
  } cases[] = {
      {"1.26.140,0", "1.27.4", "1.26.140 1.27.4"},
      {"1.26.140,0", "1.27.4.2", "1.26.140 1.27.4.2"},
      {"1.0.0,0", "1.0.1", "1.0.0 1.0.1"},
      {"", "1.27.4", " 1.27.4"},
      {"1.2.3.4", "1.27.4.2", "1.2.3 1.27.4.2"},   // three dots: cut before the last
      {"1.2.3.4,5", "1.27.4.2", "1.2.3.4 1.27.4"},  // cut current keeps three dots: target cut
      {"1.2.3.4,5", "1.27", "1.2.3.4 1"},
      {"1.2.3.4,5", "7", "1.2.3.4 7"},
      {",1.2", "1.3", ",1.2 1.3"},                 // a comma only in front is not cut at
      {",1,2", "1.3", " 1.3"},
      {"1.2", "1.3", "1.2 1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " / " + c.target);
    EXPECT_EQ(UpdaterCommandLine(c.current, c.target), c.line);
  }
}

// The groups give 8, 4, 4 and 16 digits, 32 in all, without dashes or braces.
TEST(UpdateTempFolderTest, GuidDigitsAreUpperCaseButTheThirdGroup) {
  platform::guid::Value g;
  g.data1 = 0x0A1B2C3D;
  g.data2 = 0xE4F5;
  // Holds letters, so that the lower case of this group shows in the result as "ab0c".
  g.data3 = 0xAB0C;
  g.data4 = {0xDE, 0xAD, 0xbe, 0xef, 0x01, 0x02, 0xfa, 0x0b};
  EXPECT_EQ(commands::GuidDigits(g), "0A1B2C3DE4F5ab0cDEADBEEF0102FA0B");
  // Each group is padded with zeros, so the length stays 32 even for small values.
  EXPECT_EQ(commands::GuidDigits(platform::guid::Value{}), std::string(32, '0'));
}

TEST(UpdatePackageCheckTest, WordSizeAgainstTheSystem) {
  struct Case {
    std::string text;
    bool on32;
    bool on64;
  } cases[] = {
      {"x86", true, true},       {"x64", false, true},     {"x64\r\n", false, true},
      {"x86\n", true, true},     {"", false, false},       {"x", false, false},
      {"x6", false, false},      {"X64", false, false},    {"arm64", false, false},
      {std::string("x64\0junk", 8), false, true},          {std::string("\0x86", 4), false, false},
      {" \tx86 \r\n", true, true}, {"\r\nx64\n\n", false, true},
      // Above the patterns in byte order, but neither word.
      {"y", false, false},       {"x9", false, false},     {"zzz", false, false},
      {"x640", false, false},    {"x86 x64", false, false}, {"x64-bit", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AcceptsApplyVersion(c.text, false), c.on32);
    EXPECT_EQ(AcceptsApplyVersion(c.text, true), c.on64);
  }
}

TEST(UpdateArchiveNamesTest, NamesThatLeadOutsideTheFolderAreRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"Updater.exe", "Updater.exe"},
      {"sub/dir/file.txt", "sub\\dir\\file.txt"},
      {"sub\\file.txt", "sub\\file.txt"},
      {"sub/", "sub\\"},
      {"./a//b", "a\\b"},
      {"a..b/c", "a..b\\c"},
      {".hidden", ".hidden"},
      {"../evil.txt", std::nullopt},
      {"..\\evil.txt", std::nullopt},
      {"sub/../../evil.txt", std::nullopt},
      {"sub/..", std::nullopt},
      {"sub/.../x", std::nullopt},   // Windows drops trailing dots: "..." is ".."
      {"sub/.. /x", std::nullopt},   // and trailing blanks
      {"/etc/passwd", std::nullopt},
      {"\\Windows\\x", std::nullopt},
      {"C:/Windows/x", std::nullopt},
      {"C:x", std::nullopt},
      {"Updater.exe:stream", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {"NUL", std::nullopt},         // devices, in any folder
      {"sub/con.txt", std::nullopt},
      {"COM1/x", std::nullopt},
      {"sub/console.txt", "sub\\console.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryPathInFolder(c.name), c.path);
  }
}

TEST(UpdateCleanUpTest, OnlyAVersionFolderDirectlyBesideTheProgramIsOwn) {
  const std::string program = "C:\\Program Files\\Morva\\VarnelService";
  struct Case {
    std::string recorded;
    bool own;
  } cases[] = {
      {program + "\\1.27.4", true},
      {program + "\\1.27.4.2", true},
      {"c:\\program files\\morva\\varnelservice\\1.0.1", true},  // Windows paths ignore case
      {program, false},
      {program + "\\", false},
      {program + "\\..", false},
      {program + "\\1.0.1\\..\\..", false},
      {program + "\\1.0.1\\sub", false},
      {program + "\\Documents", false},
      {program + "Other\\1.0.1", false},
      {"C:\\Users\\Admin\\Documents", false},
      {"C:\\Program Files\\Morva\\1.0.1", false},
      {program + "\\1.0.1 ", false},
      {program + "\\1..1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    EXPECT_EQ(commands::IsOwnPackageFolder(c.recorded, program), c.own);
  }
  EXPECT_FALSE(commands::IsOwnPackageFolder("\\1.0.1", ""));
}

TEST(UpdatePackageBoundsTest, TwentyTimesTheArchiveAndAtMostTwoGibibytes) {
  EXPECT_EQ(commands::MaxUnpackedBytes(0), 0u);
  EXPECT_EQ(commands::MaxUnpackedBytes(1000), 20000u);
  EXPECT_EQ(commands::MaxUnpackedBytes(50u << 20), 1000u << 20);
  EXPECT_EQ(commands::MaxUnpackedBytes(200u << 20), 2048u << 20);
  EXPECT_EQ(commands::MaxUnpackedBytes(~0ull), 2048u << 20);  // no overflow
}

TEST(UpdatePackageBoundsTest, ProgramsAndLibrariesAreCode) {
  for (const char* code : {"Updater.exe", "helper.dll", "X.DLL", "a.Exe", "evil.dll.", "evil.dll ", ".dll.dll"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(commands::IsCodeFileName(code));
  }
  for (const char* data : {"ApplyVersion.txt", "Updater.exe.p7s", "dll", ".dll", "exe", "a.dlll", "a.ex", "readme"}) {
    SCOPED_TRACE(data);
    EXPECT_FALSE(commands::IsCodeFileName(data));
  }
}

TEST(UpdateSignerKeysTest, TheKeyMustBeAmongThePins) {
  const std::string key(64, 'a');
  EXPECT_TRUE(commands::IsPinnedSignerKey(key, {"0123", key}));
  EXPECT_TRUE(commands::IsPinnedSignerKey(key, {" " + std::string(64, 'A') + "\t"}));
  EXPECT_FALSE(commands::IsPinnedSignerKey(key, {}));
  EXPECT_FALSE(commands::IsPinnedSignerKey(key, {std::string(63, 'a')}));
  EXPECT_FALSE(commands::IsPinnedSignerKey("", {""}));
}

// The "@" in the password stays as it is and is not turned into "%40". The path brings its own
// leading slash, and one more is put before the file name.
TEST(UpdateUrlTest, PartsAreJoinedUnescaped) {
  EXPECT_EQ(commands::BuildUpdateUrl("u", "p@ss", "10.0.0.2", "2121", "/pub/x", "abc-123"),
            "ftp://u:p@ss@10.0.0.2:2121/pub/x/abc-123");
  // Empty parts keep their separators, so the shape of the address does not change.
  EXPECT_EQ(commands::BuildUpdateUrl("", "", "h", "0", "", "f"), "ftp://:@h:0/f");
}

}  // namespace
