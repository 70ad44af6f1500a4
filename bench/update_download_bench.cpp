// Load driver of the automatic update: a package of 50 MB (by default) from
// the local FTP server of tools/update-package, downloaded into its file as
// it arrives, unpacked and its updater's signature checked, as
// HandleAutoUpdate does it; timed against the 3 s target, with the peak
// memory it adds measured against the package's size.
//
// Usage: update_download_bench [megabytes] [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/ftp_download.h"
#include "commands/update_files.h"
#include "core/log.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "platform/ftp.h"
#include "platform/signature.h"
#include "support/test_pc.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path();

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Lowers the high-water mark to the current size, so each run measures its own peak.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Server {
  pid_t pid = -1;
  int port = 0;
};

Server StartServer(const fs::path& root) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  Server s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(out[1], 1);
    const std::string script = (kRepo / "tools/update-package/ftp_server.py").string();
    ::execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), "--user", "bench", "--password",
            "bench", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char line[64] = "";
  FILE* f = ::fdopen(out[0], "r");
  if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr || std::sscanf(line, "PORT %d", &s.port) != 1) {
    std::fprintf(stderr, "the FTP server did not start\n");
    std::exit(1);
  }
  return s;
}

struct Figures {
  double seconds = 0;
  double downloadSeconds = 0;
  long peakAddedKiB = 0;
  bool ok = false;
};

Figures RunOnce(const std::string& url, const std::string& temp, const std::string& package) {
  Figures f;
  ResetPeak();
  const long base = PeakKiB();
  const auto start = Clock::now();
  const std::string download = temp + "\\update.zip";
  commands::DownloadFile file(download);
  bool downloaded = commands::FtpDownload(url, file, commands::kUpdateTimeLimits);
  downloaded = file.Finish().ok() && downloaded;
  f.downloadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  commands::ExtractArchive(download, package);
  const bool suits = commands::CheckUpdatePackage(package);
  const bool signedOk =
      platform::signature::VerifyPublisher(package + "\\Updater.exe", "Varnel Test Publisher").ok();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.peakAddedKiB = PeakKiB() - base;
  f.ok = downloaded && suits && signedOk;
  commands::DeleteFolderTree(package);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 50;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  testing_support::TestPc pc;
  core::DefaultLogger().SetSink([](const std::string&) {});
  const fs::path root = std::getenv("VARNEL_PC_ROOT");
  const fs::path ftp = root / "ftp" / "updates";
  fs::create_directories(ftp);
  const fs::path pki = fs::temp_directory_path() / ("varnel-update-pki-" + std::to_string(::getuid()));
  const std::string make = "/usr/bin/python3 '" + (kRepo / "tools/update-package/update_package.py").string() +
                           "' --pki '" + pki.string() + "' --pad " + std::to_string(megabytes * 1024 * 1024) +
                           " '" + (ftp / "pkg").string() + "' >/dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  fs::create_directories(root / "certs" / "Root");
  fs::copy_file(pki / "root.pem", root / "certs" / "Root" / "root.pem");
  const double packageMiB = static_cast<double>(fs::file_size(ftp / "pkg")) / (1024.0 * 1024.0);
  Server server = StartServer(root / "ftp");
  const std::string url = "ftp://bench:bench@127.0.0.1:" + std::to_string(server.port) + "/updates/pkg";
  const std::string temp = commands::MakeUpdateTempFolder();
  const std::string package = pc.Scratch() + "1.0.1";

  std::printf("package: %.1f MiB, target 3 s for download, write, unpack and signature check\n", packageMiB);
  for (int i = 0; i < runs; ++i) {
    const Figures f = RunOnce(url, temp, package);
    std::printf("run %d: %s  %.2f s (%.0f%% of the 3 s target; download %.2f s, %.0f MiB/s)  "
                "peak memory added %.1f MiB = %.2f x the package\n",
                i + 1, f.ok ? "ok    " : "FAILED", f.seconds, 100.0 * f.seconds / 3.0, f.downloadSeconds,
                packageMiB / f.downloadSeconds, f.peakAddedKiB / 1024.0, f.peakAddedKiB / 1024.0 / packageMiB);
    if (!f.ok) return 1;
  }
  ::kill(server.pid, SIGTERM);
  ::waitpid(server.pid, nullptr, 0);
  return 0;
}
