// A TV information store on a scratch folder of a fresh test machine, with a
// clock the test sets by hand, the log captured, and helpers that build the
// mainboard's reports and read the files back byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hid/tv_info_store.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace tv_info_testing {

namespace files = platform::files;
using platform::clock::LocalTime;

// On the heap and exactly 64 bytes long, so that AddressSanitizer reports any
// read past the end of the report.
using Report = std::vector<unsigned char>;

inline Report InfoReport(unsigned char code, const std::string& payload, int length) {
  Report r(64, 0);
  r[0] = 0xF0;
  r[1] = 0x6B;
  r[2] = 0x00;
  r[3] = static_cast<unsigned char>(length);
  r[4] = code;
  std::copy_n(payload.begin(), std::min<std::size_t>(payload.size(), 59), r.begin() + 5);
  return r;
}

// A text item whose length byte is the payload's own length.
inline Report TextReport(unsigned char code, const std::string& text) {
  return InfoReport(code, text, static_cast<int>(text.size()));
}

inline Report PowerOnReport(std::uint32_t runningSeconds) {
  const std::string le{static_cast<char>(runningSeconds & 0xFF), static_cast<char>(runningSeconds >> 8 & 0xFF),
                       static_cast<char>(runningSeconds >> 16 & 0xFF), static_cast<char>(runningSeconds >> 24)};
  return InfoReport(1, le, 0);  // the length byte is not used by this item
}

inline Report PowerOffReport() { return InfoReport(2, "", 0); }

inline std::string ReadBinary(const std::string& windowsPath) {
  std::ifstream in(files::NativePath(windowsPath), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a file as another program would; an existing hidden file is unhidden
// first, since Windows refuses to replace a hidden file.
inline void WriteBinary(const std::string& windowsPath, const std::string& bytes) {
  if (files::Exists(windowsPath)) files::SetHidden(windowsPath, false);
  std::ofstream(files::NativePath(windowsPath), std::ios::binary | std::ios::trunc) << bytes;
}

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// A use record as the printer lays it out; an empty offTime leaves it unfinished.
inline std::string UseRecord(const std::string& onTime, const std::string& offTime) {
  std::string s = "    <userecord>\n        <ontime>" + onTime + "</ontime>\n";
  if (!offTime.empty()) s += "        <offtime>" + offTime + "</offtime>\n";
  return s + "    </userecord>\n";
}

inline std::string UseDocument(const std::string& children) {
  return std::string(kDeclaration) + "<tv_useinfo>\n" + children + "</tv_useinfo>\n";
}

inline const std::string kEmptyUseDocument = std::string(kDeclaration) + "<tv_useinfo />\n";

inline std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Where the store keeps the bytes of an unreadable file before replacing it,
// and the line it logs when it does.
inline std::string UnreadablePath(const std::string& path) { return path + ".unreadable"; }
inline std::string UnreadableLine(const std::string& path) {
  return "[电视信息文件无法读取]: " + path + " 已重建，原内容另存为 " + UnreadablePath(path);
}

class TvInfoStoreFixture : public ::testing::Test {
 protected:
  TvInfoStoreFixture() { NewRun(); }

  // Another, empty machine, and a new run of the service on it.
  void FreshMachine() {
    store_.reset();
    pc_.reset();  // the old machine goes before the new one takes its place
    pc_ = std::make_unique<testing_support::TestPc>();
    NewRun();
  }
  // A new run of the service: a fresh store on the same folder and clock.
  void NewRun() {
    hid::TvInfoClock clock;
    clock.tickCount = [this] { return tick_; };
    clock.now = [this] { return now_; };
    store_ = std::make_unique<hid::TvInfoStore>(pc_->Scratch(), clock);
  }

  void Send(const Report& report) { store_->HandleTvInfoReport(report.data()); }

  // The expected file: the text with each "\n" made the line end that the C
  // library writes in text mode (CR LF on Windows, LF on Linux), since the
  // store writes its files in text mode as the XML library's own SaveFile does.
  std::string Xml(const std::string& text) const {
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += lineEnd_;
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string Basic() const { return ReadBinary(store_->BasicInfoPath()); }
  std::string Use() const { return ReadBinary(store_->UseInfoPath()); }
  std::string BackUp() const { return ReadBinary(store_->BackUpPath()); }

  static bool Hidden(const std::string& path) {
    auto attrs = files::GetAttributes(path);
    return attrs.ok() && attrs.value().hidden;
  }

  // The messages logged since the last call, without time stamps and line ends.
  std::vector<std::string> TakeLog() { return log_.Take(); }

  // The names of the files in the scratch folder, sorted.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(files::NativePath(pc_->Scratch()))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::CapturedLog log_;
  std::unique_ptr<testing_support::TestPc> pc_ = std::make_unique<testing_support::TestPc>();
  std::uint32_t tick_ = 1000;
  LocalTime now_{2024, 5, 6, 7, 8, 9, 1};
  std::unique_ptr<hid::TvInfoStore> store_;
  // What the C library writes for "\n" in text mode on this build.
  const std::string lineEnd_ = testing_support::TestPc::Simulated() ? "\n" : "\r\n";
};

}  // namespace tv_info_testing
