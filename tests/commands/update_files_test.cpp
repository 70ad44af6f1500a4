// The automatic update's files: unpacking the package (names that lead
// outside refused, stored attributes kept, read-only files overwritten), the
// package check, the record of the folder and its removal at the next start,
// the temporary folder.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/ftp_download.h"
#include "commands/update_archive.h"
#include "commands/update_files.h"
#include "commands/update_rules.h"
#include "core/log.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "serial/parse_comm_data.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedLog;
using testing_support::TestPc;

// Builds small ZIP archives, unpacks them into the fixture's scratch folder, and checks the
// results on disk, in the return values and in the log. Paths are written the Windows way, and the
// helpers pass them through NativePath before minizip or the standard library gets them. The
// fixture gives each of its tests a fresh simulated or real PC and a fresh captured log, so
// settings and messages of one test do not reach the next. The download buffer and masking tests
// at the end work in memory and need no fixture.
struct ZipEntry {
  std::string name;
  std::string data;
  // MS-DOS bits: 0x01 is read-only, 0x02 hidden; 0 stores a file with neither.
  unsigned long dosAttributes = 0;
};

// Writes a ZIP archive made on MS-DOS (attributes in the low byte).
void MakeZip(const std::string& windowsPath, const std::vector<ZipEntry>& entries) {
  // Creating replaces an archive already at this path, which lets a test build a second package
  // under the same name.
  zipFile zip = zipOpen64(platform::files::NativePath(windowsPath).c_str(), APPEND_STATUS_CREATE);
  // A failed ASSERT returns from this helper alone; the failure is recorded, but the calling test
  // runs on.
  ASSERT_NE(zip, nullptr);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    // A date well in the past, so that a stored time can be told from the time of unpacking.
    info.tmz_date.tm_year = 2024;
    info.tmz_date.tm_mon = 2;  // March
    info.tmz_date.tm_mday = 7;
    info.tmz_date.tm_hour = 14;
    info.external_fa = e.dosAttributes;
    ASSERT_EQ(zipOpenNewFileInZip64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Closing writes the central directory, without which a reader finds no entries.
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Binary mode keeps line ends and zero bytes as stored. A missing file reads as "", so an empty
// result does not prove that the file is there.
std::string Read(const std::string& windowsPath) {
  std::ifstream in(platform::files::NativePath(windowsPath), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk on return.
// The folder has to exist already, since a stream creates none.
void Write(const std::string& windowsPath, const std::string& text) {
  std::ofstream(platform::files::NativePath(windowsPath), std::ios::binary) << text;
}

bool IsDir(const std::string& windowsPath) { return fs::is_directory(platform::files::NativePath(windowsPath)); }
bool Exists(const std::string& windowsPath) { return fs::exists(platform::files::NativePath(windowsPath)); }

class UpdateFilesTest : public ::testing::Test {
 protected:
  // The name is appended as it stands, so Scratch() has to bring the separating backslash.
  std::string Path(const std::string& name) const { return pc.Scratch() + name; }

  // Declared before the log, so it is built first and destroyed last.
  TestPc pc;
  CapturedLog log;
};

TEST_F(UpdateFilesTest, ExtractArchiveKeepsEverythingInsideTheFolder) {
  const std::string zip = Path("update.zip");
  // Two levels deep and not created beforehand: the unpacking has to make both, and a name
  // climbing one level would land in "pkg", where the test can look for it.
  const std::string package = Path("pkg\\1.0.1");
  MakeZip(zip, {{"ApplyVersion.txt", "x86"},
                {"bin/tools/run.dat", "deep"},
                {"empty-folder/", ""},
                {"../escaped.txt", "no"},
                {"/absolute.txt", "no"},
                {"C:/drive.txt", "no"},
                {"bin/../../escaped2.txt", "no"},
                {"locked.txt", "read-only and hidden", 0x01 | 0x02}});
  const auto counts = commands::ExtractZip(zip, package);
  // Of the eight entries three are files inside the folder and four lead outside. "empty-folder/"
  // is in neither count, though the folder is made.
  EXPECT_EQ(counts.files, 3u);
  EXPECT_EQ(counts.skipped, 4u);

  EXPECT_EQ(Read(package + "\\ApplyVersion.txt"), "x86");
  EXPECT_EQ(Read(package + "\\bin\\tools\\run.dat"), "deep");
  EXPECT_TRUE(IsDir(package + "\\empty-folder"));
  // The places the refused names would reach. From pkg\1.0.1, "../escaped.txt" and
  // "bin/../../escaped2.txt" both climb to pkg.
  for (const char* outside : {"pkg\\escaped.txt", "escaped.txt", "pkg\\escaped2.txt", "absolute.txt", "drive.txt"}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(Exists(Path(outside)));
  }
  // The log gives each refused name as stored in the archive, with its forward slashes.
  for (const char* name : {"../escaped.txt", "/absolute.txt", "C:/drive.txt", "bin/../../escaped2.txt"}) {
    EXPECT_TRUE(log.Contains(std::string("ExtractArchive skips the entry [") + name +
                             "]: its name leads outside the folder"));
  }
  auto attributes = platform::files::GetAttributes(package + "\\locked.txt");
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes.value().hidden);
  // DOS times carry no time zone, so an age of more than 300 days is asked for, not the exact
  // hour.
  const auto mtime = fs::last_write_time(platform::files::NativePath(package + "\\ApplyVersion.txt"));
  const auto age = fs::file_time_type::clock::now() - mtime;
  EXPECT_GT(age, std::chrono::hours(24 * 300));  // the stored 2024 time, not the time of unpacking

  // A second package over the first: the read-only file is overwritten.
  MakeZip(zip, {{"locked.txt", "new"}});
  EXPECT_EQ(commands::ExtractZip(zip, package).files, 1u);
  EXPECT_EQ(Read(package + "\\locked.txt"), "new");

  // Removal takes the read-only and hidden files too.
  EXPECT_EQ(commands::DeleteFolderTree(package), 0);
  EXPECT_FALSE(Exists(package));
}

TEST_F(UpdateFilesTest, APackageThatDoesNotUnpackWholeSaysSo) {
  const std::string zip = Path("update.zip");
  // A name longer than minizip's buffer is read whole and skipped with it.
  const std::string longName(1500, 'n');
  MakeZip(zip, {{"ApplyVersion.txt", "x64"}, {longName, "x"}, {"after.txt", "after"}});
  auto counts = commands::ExtractZip(zip, Path("long"));
  EXPECT_EQ(counts.files, 2u);
  EXPECT_EQ(counts.skipped, 1u);
  EXPECT_FALSE(counts.Whole());
  EXPECT_TRUE(log.Contains("ExtractArchive skips the entry [" + longName + "]: its name is too long"));
  EXPECT_EQ(Read(Path("long\\after.txt")), "after");
  EXPECT_FALSE(commands::ExtractArchive(zip, Path("long2")));

  MakeZip(zip, {{"ApplyVersion.txt", "x64"}, {"sub/", ""}, {"a.txt", "a"}});
  EXPECT_TRUE(commands::ExtractZip(zip, Path("fine")).Whole());
  EXPECT_TRUE(commands::ExtractArchive(zip, Path("fine2")));
}

TEST_F(UpdateFilesTest, UnpackingStopsAtTheBoundsOnBytesAndEntries) {
  const std::string zip = Path("bomb.zip");
  // 8 MiB of zeros deflate to a few kB: far more than 20 times the archive.
  MakeZip(zip, {{"ApplyVersion.txt", "x64"}, {"zeros.bin", std::string(8u << 20, '\0')}, {"late.txt", "x"}});
  const auto archiveBytes = fs::file_size(platform::files::NativePath(zip));
  ASSERT_LT(archiveBytes, 100000u);
  auto counts = commands::ExtractZip(zip, Path("bomb"));
  EXPECT_TRUE(counts.overLimit);
  EXPECT_FALSE(counts.Whole());
  EXPECT_TRUE(log.Contains("ExtractArchive stops: the package unpacks to more than " +
                           std::to_string(commands::MaxUnpackedBytes(archiveBytes)) + " bytes"));
  std::uintmax_t written = 0;
  for (const auto& f : fs::recursive_directory_iterator(platform::files::NativePath(Path("bomb")))) {
    if (f.is_regular_file()) written += f.file_size();
  }
  EXPECT_LE(written, commands::MaxUnpackedBytes(archiveBytes));
  EXPECT_FALSE(Exists(Path("bomb\\late.txt")));

  std::vector<ZipEntry> crowd;
  for (std::uint64_t i = 0; i <= commands::kMaxPackageEntries; ++i) crowd.push_back({"f/" + std::to_string(i), ""});
  MakeZip(Path("many.zip"), crowd);
  log.Clear();
  counts = commands::ExtractZip(Path("many.zip"), Path("many"));
  EXPECT_TRUE(counts.overLimit);
  EXPECT_EQ(counts.files, 0u);
  EXPECT_FALSE(Exists(Path("many")));
  EXPECT_TRUE(log.Contains("ExtractArchive stops: the package holds more than 10000 entries"));
}

TEST_F(UpdateFilesTest, UnusableArchivesExtractNothing) {
  Write(Path("empty.zip"), "");
  // The first four bytes are those of a ZIP's local file header, so the file looks right at its
  // start; the filler after them holds no central directory.
  Write(Path("corrupt.zip"), std::string("PK\x03\x04", 4) + std::string(3000, '\x5a'));
  for (const char* name : {"empty.zip", "corrupt.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    commands::ExtractArchive(Path(name), Path("out"));
    // Not even the target folder is made. The package check then refuses it, and deleting a folder
    // that is not there still counts as success, 0.
    EXPECT_FALSE(Exists(Path("out")));
    EXPECT_FALSE(commands::CheckUpdatePackage(Path("out")));
    EXPECT_EQ(commands::DeleteFolderTree(Path("out")), 0);
  }
}

TEST_F(UpdateFilesTest, DeleteFolderTreeLeavesNamesBeginningWithADot) {
  const std::string top = Path("tree");
  ASSERT_TRUE(core::CreateDirectoryPath(top + "\\a\\b\\"));
  Write(top + "\\one.txt", "1");
  Write(top + "\\a\\b\\two.txt", "2");
  ASSERT_TRUE(commands::DeleteFolderTree(top) == 0);
  EXPECT_FALSE(Exists(top));

  ASSERT_TRUE(core::CreateDirectoryPath(top + "\\a\\"));
  // The walk passes over this name, so "a" never becomes empty and cannot be removed.
  Write(top + "\\a\\.keep", "");
  Write(top + "\\a\\gone.txt", "");
  // Whether this file survives depends on whether the walk meets it before "a", so no check is
  // made on it.
  Write(top + "\\also-gone.txt", "");
  EXPECT_NE(commands::DeleteFolderTree(top), 0);
  EXPECT_TRUE(Exists(top + "\\a\\.keep"));
  // Failure undoes nothing: what was deleted before the walk stopped stays deleted.
  EXPECT_FALSE(Exists(top + "\\a\\gone.txt"));
  // The walk stopped at the folder it could not remove.
  EXPECT_TRUE(Exists(top + "\\a"));
}

// A 64-bit system takes both packages, a 32-bit one only "x86". A line end after the word does no
// harm, and other words are refused.
TEST_F(UpdateFilesTest, PackageCheckFollowsTheSystemsWordSize) {
  struct Case {
    const char* text;
    const char* architecture;
    bool accepted;
  } cases[] = {
      {"x86", "x64", true}, {"x64", "x64", true}, {"x64", "x86", false},
      {"x86", "x86", true}, {"x64\r\n", "x64", true}, {"arm", "x64", false},
  };
  for (const auto& c : cases) {
    // On a real PC the architecture cannot be chosen, so only the x64 rows run there.
    if (!TestPc::Simulated() && std::string(c.architecture) != "x64") continue;
    SCOPED_TRACE(std::string(c.text) + " on " + c.architecture);
    if (TestPc::Simulated()) pc.SetSetting("architecture", c.architecture);
    ASSERT_TRUE(core::CreateDirectoryPath(Path("pkg\\")));
    Write(Path("pkg\\ApplyVersion.txt"), c.text);
    // Rows can share a text, as the first and fourth do; without clearing, an earlier row's
    // message would satisfy the check below.
    log.Clear();
    EXPECT_EQ(commands::CheckUpdatePackage(Path("pkg")), c.accepted);
    // The text is logged for refused packages too.
    EXPECT_TRUE(log.Contains(std::string("ApplyVersion is ") + c.text));
  }
}

TEST_F(UpdateFilesTest, TheRecordedFolderGoesAtTheNextStartAndTheRecordStays) {
  // A package folder beside the program, as an update records it.
  const std::string package =
      commands::GetModuleFolder() + "\\0.0." + std::to_string(std::hash<std::string>{}(pc.Scratch()) % 1000000000u);
  ASSERT_TRUE(core::CreateDirectoryPath(package + "\\sub\\"));
  Write(package + "\\sub\\file.txt", "x");
  commands::RememberUpdateFolder(package);
  auto roaming = platform::files::KnownFolderPath(platform::files::KnownFolder::RoamingAppData);
  ASSERT_TRUE(roaming);
  const std::string record = core::WideToAnsi(roaming.value().c_str()) + "\\Morva\\VarnelService\\Data\\UpdatePath";
  EXPECT_EQ(Read(record), package);  // no terminator, no line end

  commands::CleanUpLastUpdate();
  EXPECT_FALSE(Exists(package));
  EXPECT_TRUE(Exists(record));

  // A record naming a file, not a folder, removes nothing.
  Write(package, "keep");
  commands::RememberUpdateFolder(package);
  commands::CleanUpLastUpdate();
  EXPECT_EQ(Read(package), "keep");
  commands::DeleteFolderTree(package);
  platform::files::RemoveFile(package);

  // Any other folder a program of the user may write there is left, with one line.
  for (const std::string& other : {Path("1.0.1"), Path("docs"), commands::GetModuleFolder() + "\\docs",
                                   commands::GetModuleFolder() + "\\0.0.1\\..\\.."}) {
    SCOPED_TRACE(other);
    ASSERT_TRUE(core::CreateDirectoryPath(Path("docs\\")));
    Write(Path("docs\\letter.txt"), "keep");
    ASSERT_TRUE(core::CreateDirectoryPath(Path("1.0.1\\")));
    commands::RememberUpdateFolder(other);
    log.Clear();
    commands::CleanUpLastUpdate();
    EXPECT_TRUE(log.Contains("CleanUpLastUpdate leaves [" + other + "]: not a package folder beside the program"));
    EXPECT_EQ(Read(Path("docs\\letter.txt")), "keep");
    EXPECT_TRUE(IsDir(Path("1.0.1")));
  }
}

TEST_F(UpdateFilesTest, DeleteFolderTreeRemovesLinksAndNotWhatTheyLeadTo) {
  const std::string outside = Path("outside");
  ASSERT_TRUE(core::CreateDirectoryPath(outside + "\\deep\\"));
  Write(outside + "\\deep\\letter.txt", "keep");
  const std::string top = Path("pkg");
  ASSERT_TRUE(core::CreateDirectoryPath(top + "\\bin\\"));
  std::error_code error;
  fs::create_directory_symlink(platform::files::NativePath(outside), platform::files::NativePath(top + "\\bin\\docs"),
                               error);
  if (error) GTEST_SKIP() << "no folder links here: " << error.message();
  fs::create_symlink(platform::files::NativePath(outside + "\\deep\\letter.txt"),
                     platform::files::NativePath(top + "\\letter.txt"), error);
  ASSERT_FALSE(error) << error.message();
  fs::create_directory_symlink(platform::files::NativePath(outside), platform::files::NativePath(Path("link")), error);
  ASSERT_FALSE(error) << error.message();

  EXPECT_EQ(commands::DeleteFolderTree(top), 0);
  EXPECT_FALSE(Exists(top));
  // A folder that is itself a link: the link goes.
  EXPECT_EQ(commands::DeleteFolderTree(Path("link")), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(platform::files::NativePath(Path("link")))));
  EXPECT_EQ(Read(outside + "\\deep\\letter.txt"), "keep");
}

TEST_F(UpdateFilesTest, CodeFilesAreFoundThroughoutThePackage) {
  const std::string top = Path("pkg");
  ASSERT_TRUE(core::CreateDirectoryPath(top + "\\lib\\x\\"));
  for (const char* name : {"Updater.exe", "Updater.exe.p7s", "ApplyVersion.txt", "lib\\a.DLL", "lib\\x\\b.exe",
                           "lib\\x\\readme.txt", ".hidden.dll"}) {
    Write(top + "\\" + name, "x");
  }
  std::vector<std::string> found;
  ASSERT_TRUE(commands::CodeFilesIn(top, found));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{".hidden.dll", "Updater.exe", "lib\\a.DLL", "lib\\x\\b.exe"}));
}

TEST_F(UpdateFilesTest, TemporaryFoldersAreNewEachTime) {
  const std::string a = commands::MakeUpdateTempFolder();
  const std::string b = commands::MakeUpdateTempFolder();
  auto temp = platform::files::KnownFolderPath(platform::files::KnownFolder::Temp);
  ASSERT_TRUE(temp);
  // "UpdateFiles" follows directly, so the Temp path ends with a backslash, unlike the roaming
  // path above.
  const std::string prefix = core::WideToAnsi(temp.value().c_str()) + "UpdateFiles";
  for (const auto& folder : {a, b}) {
    ASSERT_EQ(folder.compare(0, prefix.size(), prefix), 0) << folder;
    // The 32 characters are the digits of a GUID without dashes, which make each name new.
    EXPECT_EQ(folder.size(), prefix.size() + 32);
    EXPECT_TRUE(IsDir(folder));
    commands::DeleteFolderTree(folder);
  }
  EXPECT_NE(a, b);
  if (TestPc::Simulated()) {
    // With no temporary folder the answer is an empty path, which callers have to check before
    // using it.
    pc.SetSetting("temp_folder", "none");
    EXPECT_EQ(commands::MakeUpdateTempFolder(), "");
  }
}

TEST_F(UpdateFilesTest, ModuleFolderIsThePathWithoutItsLastName) {
  const std::string path = commands::GetModulePath();
  const std::string folder = commands::GetModuleFolder();
  ASSERT_FALSE(path.empty());
  // The folder comes without a closing backslash. This check alone would also pass for a folder
  // cut too short, such as "C:"; the next one rules that out, as no further backslash may follow.
  EXPECT_EQ(path.compare(0, folder.size() + 1, folder + "\\"), 0) << path;
  EXPECT_EQ(path.find('\\', folder.size() + 1), std::string::npos);
}

TEST(UpdateCredentialsTest, NeitherUserNameNorPasswordIsLogged) {
  const std::string message =
      R"({"commandType":"pcControl","commandItem":"AUTO_UPDATE","userName":"dXBkYXRlcg==",)"
      R"("password":"czNjcjN0","ftpServerPort":21,"version":"1.0.1"})";
  const std::string logged = serial::MaskPassword(message);
  EXPECT_EQ(logged.find("dXBkYXRlcg=="), std::string::npos) << logged;
  EXPECT_EQ(logged.find("czNjcjN0"), std::string::npos) << logged;
  // The value is replaced by six asterisks whatever its length, while the member name and the
  // other members stay readable.
  EXPECT_NE(logged.find(R"("userName":"******")"), std::string::npos) << logged;
  EXPECT_NE(logged.find(R"("version":"1.0.1")"), std::string::npos) << logged;

  // Here the secrets are searched for in free text, such as an FTP server's reply; the word
  // "Password" itself stays.
  EXPECT_EQ(commands::MaskSecrets("331 Password required for updater", "updater", "s3"),
            "331 Password required for ******");
  EXPECT_EQ(commands::MaskSecrets("530 Login incorrect.", "", ""), "530 Login incorrect.");
}

}  // namespace
