// The automatic update's files: unpacking the package (names that lead
// outside refused, stored attributes kept, read-only files overwritten), the
// package check, the record of the folder and its removal at the next start,
// the temporary folder.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/ftp_download.h"
#include "commands/update_archive.h"
#include "commands/update_files.h"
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

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned long dosAttributes = 0;
};

// Writes a ZIP archive made on MS-DOS (attributes in the low byte).
void MakeZip(const std::string& windowsPath, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(platform::files::NativePath(windowsPath).c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& e : entries) {
    zip_fileinfo info{};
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
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string Read(const std::string& windowsPath) {
  std::ifstream in(platform::files::NativePath(windowsPath), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& windowsPath, const std::string& text) {
  std::ofstream(platform::files::NativePath(windowsPath), std::ios::binary) << text;
}

bool IsDir(const std::string& windowsPath) { return fs::is_directory(platform::files::NativePath(windowsPath)); }
bool Exists(const std::string& windowsPath) { return fs::exists(platform::files::NativePath(windowsPath)); }

class UpdateFilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return pc.Scratch() + name; }

  TestPc pc;
  CapturedLog log;
};

TEST_F(UpdateFilesTest, ExtractArchiveKeepsEverythingInsideTheFolder) {
  const std::string zip = Path("update.zip");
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
  EXPECT_EQ(counts.files, 3u);
  EXPECT_EQ(counts.skipped, 4u);

  EXPECT_EQ(Read(package + "\\ApplyVersion.txt"), "x86");
  EXPECT_EQ(Read(package + "\\bin\\tools\\run.dat"), "deep");
  EXPECT_TRUE(IsDir(package + "\\empty-folder"));
  for (const char* outside : {"pkg\\escaped.txt", "escaped.txt", "pkg\\escaped2.txt", "absolute.txt", "drive.txt"}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(Exists(Path(outside)));
  }
  for (const char* name : {"../escaped.txt", "/absolute.txt", "C:/drive.txt", "bin/../../escaped2.txt"}) {
    EXPECT_TRUE(log.Contains(std::string("ExtractArchive skips the entry [") + name +
                             "]: its name leads outside the folder"));
  }
  auto attributes = platform::files::GetAttributes(package + "\\locked.txt");
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes.value().hidden);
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

TEST_F(UpdateFilesTest, UnusableArchivesExtractNothing) {
  Write(Path("empty.zip"), "");
  Write(Path("corrupt.zip"), std::string("PK\x03\x04", 4) + std::string(3000, '\x5a'));
  for (const char* name : {"empty.zip", "corrupt.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    commands::ExtractArchive(Path(name), Path("out"));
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
  Write(top + "\\a\\.keep", "");
  Write(top + "\\a\\gone.txt", "");
  Write(top + "\\also-gone.txt", "");
  EXPECT_NE(commands::DeleteFolderTree(top), 0);
  EXPECT_TRUE(Exists(top + "\\a\\.keep"));
  EXPECT_FALSE(Exists(top + "\\a\\gone.txt"));
  // The walk stopped at the folder it could not remove.
  EXPECT_TRUE(Exists(top + "\\a"));
}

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
    if (!TestPc::Simulated() && std::string(c.architecture) != "x64") continue;
    SCOPED_TRACE(std::string(c.text) + " on " + c.architecture);
    if (TestPc::Simulated()) pc.SetSetting("architecture", c.architecture);
    ASSERT_TRUE(core::CreateDirectoryPath(Path("pkg\\")));
    Write(Path("pkg\\ApplyVersion.txt"), c.text);
    log.Clear();
    EXPECT_EQ(commands::CheckUpdatePackage(Path("pkg")), c.accepted);
    EXPECT_TRUE(log.Contains(std::string("ApplyVersion is ") + c.text));
  }
}

TEST_F(UpdateFilesTest, TheRecordedFolderGoesAtTheNextStartAndTheRecordStays) {
  const std::string package = Path("1.0.1");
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
  Write(Path("plain.txt"), "keep");
  commands::RememberUpdateFolder(Path("plain.txt"));
  commands::CleanUpLastUpdate();
  EXPECT_EQ(Read(Path("plain.txt")), "keep");
}

TEST_F(UpdateFilesTest, TemporaryFoldersAreNewEachTime) {
  const std::string a = commands::MakeUpdateTempFolder();
  const std::string b = commands::MakeUpdateTempFolder();
  auto temp = platform::files::KnownFolderPath(platform::files::KnownFolder::Temp);
  ASSERT_TRUE(temp);
  const std::string prefix = core::WideToAnsi(temp.value().c_str()) + "UpdateFiles";
  for (const auto& folder : {a, b}) {
    ASSERT_EQ(folder.compare(0, prefix.size(), prefix), 0) << folder;
    EXPECT_EQ(folder.size(), prefix.size() + 32);
    EXPECT_TRUE(IsDir(folder));
    commands::DeleteFolderTree(folder);
  }
  EXPECT_NE(a, b);
  if (TestPc::Simulated()) {
    pc.SetSetting("temp_folder", "none");
    EXPECT_EQ(commands::MakeUpdateTempFolder(), "");
  }
}

TEST_F(UpdateFilesTest, ModuleFolderIsThePathWithoutItsLastName) {
  const std::string path = commands::GetModulePath();
  const std::string folder = commands::GetModuleFolder();
  ASSERT_FALSE(path.empty());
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
  EXPECT_NE(logged.find(R"("userName":"******")"), std::string::npos) << logged;
  EXPECT_NE(logged.find(R"("version":"1.0.1")"), std::string::npos) << logged;

  EXPECT_EQ(commands::MaskSecrets("331 Password required for updater", "updater", "s3"),
            "331 Password required for ******");
  EXPECT_EQ(commands::MaskSecrets("530 Login incorrect.", "", ""), "530 Login incorrect.");
}

}  // namespace
