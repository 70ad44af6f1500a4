// The TV information store: the report handler, the minute refresh and the
// XML files, read and written with TinyXML (the only caller of that library).
#include "hid/tv_info_store.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.h"
#include "hid/calendar.h"
#include "hid/hid_report.h"
#include "hid/xml_nesting.h"
#include "platform/files.h"

namespace hid {

namespace {

namespace files = platform::files;

constexpr std::size_t kPayloadOffset = 5;
constexpr unsigned char kLastItemCode = 9;
constexpr int kMaxUseRecords = 50;
constexpr std::uint32_t kUseTimeRefreshMs = 60000;

// A replacement is written under this suffix first and renamed into place.
constexpr const char* kReplacementSuffix = ".new";
// The bytes of an unreadable file are kept under this suffix before the file is replaced.
constexpr const char* kUnreadableSuffix = ".unreadable";

// The store's files hold a few kB and nest three levels. TinyXML reads
// recursively, one call per level, with no limit of its own, and takes time
// that grows faster than the text: larger or deeper files are not given to
// it and count as unreadable. 64 kB is ten times the largest document the
// store writes, and keeps a file full of attributes (which TinyXML checks
// against each other, in time that grows with the square of their number)
// at about a tenth of a second.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxNesting = 32;

constexpr const char* kIdTag = "收到电视传输文件存储数据至触摸屏（id）";
constexpr const char* kPowerOnTag = "收到电视传输文件存储数据至触摸屏（开机时间）";
constexpr const char* kPowerOffTag = "收到电视传输文件存储数据至触摸屏（关机时间）";
constexpr const char* kUnreadableTag = "电视信息文件无法读取";
constexpr const char* kWriteFailedTag = "电视信息文件写入失败";
constexpr const char* kWrittenAgainTag = "电视信息文件已补写";

// A file that could not be written is tried again this often while items
// wait for it, from the main loop's pass (TickUseTime); every new item for
// it tries at once as well.
constexpr std::uint32_t kRetryMs = 2000;
// Changes kept for a file that cannot be written. The mainboard sends a
// dozen items after its start; a tick's off time replaces the one before.
constexpr std::size_t kMaxPendingChanges = 64;

struct TextItem {
  const char* element;
  const char* tag;
  BasicPlacement placement;
};

// Item codes 3 to 9, in order.
const TextItem kTextItems[] = {
    {"model", "收到电视传输文件存储数据至触摸屏（TV_model）", BasicPlacement::Root},
    {"os_version", "收到电视传输文件存储数据至触摸屏（os_version）", BasicPlacement::Root},
    {"cpu", "收到电视传输文件存储数据至触摸屏（cpu）", BasicPlacement::Hardware},
    {"ram", "收到电视传输文件存储数据至触摸屏（ram）", BasicPlacement::Hardware},
    {"rom", "收到电视传输文件存储数据至触摸屏（rom）", BasicPlacement::Hardware},
    {"size", "收到电视传输文件存储数据至触摸屏（size）", BasicPlacement::Hardware},
    {"resolution", "收到电视传输文件存储数据至触摸屏（resolution）", BasicPlacement::Hardware},
};

using Document = std::unique_ptr<TiXmlDocument>;

// A document as a writer loaded it. `unreadable`: a file was there and could
// be opened, but gave no document; the new one that takes its place must not
// lose its bytes.
struct LoadedDocument {
  Document doc;
  bool unreadable = false;
};

bool Rename(const std::string& from, const std::string& to) {
  return std::rename(files::NativePath(from).c_str(), files::NativePath(to).c_str()) == 0;
}

void RemoveIfPresent(const std::string& path) {
  if (files::Exists(path)) files::RemoveFile(path);
}

// Text mode, as the library's own SaveFile(name) opens the file: each line
// ends with CR LF on Windows and with LF on Linux. The text is on the disk
// before this returns true, so that the rename that follows can never leave
// an empty or partial document behind after a power cut.
bool WriteDocumentFile(const TiXmlDocument& doc, const std::string& path) {
  auto file = files::Open(path, "w");
  if (!file) return false;
  std::FILE* f = file.value().get();
  doc.SaveFile(f);
  return std::ferror(f) == 0 && files::FlushToDisk(f).ok();
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
  auto in = files::Open(from, "rb");
  if (!in) return false;
  RemoveIfPresent(to);
  auto out = files::Open(to, "wb");
  if (!out) return false;
  char buffer[16384];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.value().get())) > 0) {
    if (std::fwrite(buffer, 1, n, out.value().get()) != n) return false;
  }
  return std::ferror(in.value().get()) == 0 && std::fflush(out.value().get()) == 0;
}

// Copies an unreadable file beside itself before it is replaced (an older
// copy is dropped) and logs that it did. Should the copy fail, the file is
// replaced all the same: the mainboard's side relies on the files being
// there.
void KeepUnreadableAside(const std::string& path) {
  const std::string aside = path + kUnreadableSuffix;
  const std::string text = CopyFileBytes(path, aside) ? path + " 已重建，原内容另存为 " + aside
                                                      : path + " 已重建，原内容未能另存";
  core::WriteTaggedLog(kUnreadableTag, text.c_str());
}

// Puts the document in the place of the file at path; with a back-up path,
// the old file is moved there first (an older back-up is dropped; the moved
// file keeps its attributes). The text goes to a side file first and replaces
// the old one only once it is complete and on the disk, so a failed or
// interrupted write never leaves a truncated document, and a hidden old file,
// which Windows will not let fopen "w" replace, is replaced like any other.
// An old file that was unreadable is kept aside first. The new file is not
// hidden.
// True once the document is in place.
bool SaveReplacing(const TiXmlDocument& doc, const std::string& path, bool oldUnreadable,
                   const std::string& backUpPath = {}) {
  const std::string side = path + kReplacementSuffix;
  RemoveIfPresent(side);
  if (!WriteDocumentFile(doc, side)) {
    RemoveIfPresent(side);
    return false;
  }
  if (files::Exists(path)) {
    if (oldUnreadable) KeepUnreadableAside(path);
    if (!backUpPath.empty()) {
      RemoveIfPresent(backUpPath);
      Rename(path, backUpPath);
    }
    RemoveIfPresent(path);
  }
  return Rename(side, path);
}

// The text TinyXML's LoadFile would parse from these bytes: a leading UTF-8
// byte-order mark left out (the legacy mode refuses a document that begins
// with one; Notepad writes it), CR LF and lone CR made LF, and nothing after
// a zero byte, where the parser stops.
std::string ParsedText(const std::string& bytes) {
  const std::size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string text;
  text.reserve(bytes.size() - start);
  for (std::size_t i = start; i < bytes.size() && bytes[i] != '\0'; ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
    } else {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  return text;
}

// At most `limit` bytes of the stream; false on a read error.
bool ReadAtMost(std::FILE* f, std::size_t limit, std::string* bytes) {
  bytes->resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    const std::size_t n = std::fread(&(*bytes)[got], 1, limit - got, f);
    if (n == 0) break;
    got += n;
  }
  bytes->resize(got);
  return std::ferror(f) == 0;
}

enum class ReadOutcome { Read, NotOpened, Unreadable };

ReadOutcome ReadDocumentFile(TiXmlDocument& doc, const std::string& path) {
  auto file = files::Open(path, "rb");
  if (!file) return ReadOutcome::NotOpened;
  std::string bytes;
  if (!ReadAtMost(file.value().get(), kMaxFileBytes + 1, &bytes) || bytes.size() > kMaxFileBytes) {
    return ReadOutcome::Unreadable;
  }
  const std::string text = ParsedText(bytes);
  if (XmlNestingDepth(text) > kMaxNesting) return ReadOutcome::Unreadable;
  // Values are the mainboard's bytes, usually GBK whatever the declaration
  // says. Read as UTF-8, a lead byte swallows what follows it, '<' included,
  // so the text is read byte by byte. Whitespace is kept so that a value's
  // leading, trailing and repeated spaces survive the next rewrite.
  TiXmlBase::SetCondenseWhiteSpace(false);
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  return !doc.Error() && doc.RootElement() != nullptr ? ReadOutcome::Read : ReadOutcome::Unreadable;
}

TiXmlDeclaration StandardDeclaration() { return TiXmlDeclaration("1.0", "UTF-8", ""); }

bool IsStandard(const TiXmlDeclaration& declaration) {
  return std::string(declaration.Version()) == "1.0" && std::string(declaration.Encoding()) == "UTF-8" &&
         std::string(declaration.Standalone()).empty();
}

// The library reads declarations it cannot read back once written (from
// "<?xmlversion=&#>" it writes version="&#"): every declaration that is not
// the store's own becomes the store's own. The nesting is bounded by now.
void StandardizeDeclarations(TiXmlNode& parent) {
  for (TiXmlNode* node = parent.FirstChild(); node != nullptr; node = node->NextSibling()) {
    const TiXmlDeclaration* declaration = node->ToDeclaration();
    if (declaration != nullptr && !IsStandard(*declaration)) {
      node = parent.ReplaceChild(node, StandardDeclaration());
      if (node == nullptr) return;
    } else {
      StandardizeDeclarations(*node);
    }
  }
}

// A new document with the declaration and an empty root, saved to path at
// once when there is no file. An existing file that could not be read is
// left in place: the writer that asked replaces it with its own save, and a
// power-on keeps it as the back-up.
Document CreateInfoDocument(const std::string& path, bool basic) {
  auto doc = std::make_unique<TiXmlDocument>();
  doc->InsertEndChild(StandardDeclaration());
  doc->InsertEndChild(TiXmlElement(basic ? "tv_basicinfo" : "tv_useinfo"));
  if (!files::Exists(path)) SaveReplacing(*doc, path, false);
  return doc;
}

// The document at path, or a new one when the file is missing, cannot be
// opened or read, or has no root element. The first element is the root,
// whatever its name. A replacement that was written but not yet renamed into
// place when the service stopped (a power cut) is put in place first.
LoadedDocument LoadInfoDocument(const std::string& path, bool basic) {
  const std::string side = path + kReplacementSuffix;
  if (!files::Exists(path) && files::Exists(side)) Rename(side, path);
  auto doc = std::make_unique<TiXmlDocument>();
  const ReadOutcome outcome = ReadDocumentFile(*doc, path);
  if (outcome == ReadOutcome::Read) {
    StandardizeDeclarations(*doc);
    return {std::move(doc), false};
  }
  return {CreateInfoDocument(path, basic), outcome == ReadOutcome::Unreadable};
}

// An element holding the value as its only text; an empty value gives an
// empty element, the form it takes when the file is read back.
TiXmlElement TextElement(const std::string& name, const std::string& value) {
  TiXmlElement element(name);
  if (!value.empty()) element.InsertEndChild(TiXmlText(value));
  return element;
}

// The new element takes the place of the parent's first child element of
// that name, or goes at the end when there is none.
void ReplaceInPlace(TiXmlNode& parent, const TiXmlElement& element) {
  TiXmlElement* old = parent.FirstChildElement(element.Value());
  if (old == nullptr) {
    parent.InsertEndChild(element);
    return;
  }
  parent.InsertAfterChild(old, element);
  parent.RemoveChild(old);
}

TiXmlElement* LastUseRecord(TiXmlElement& root, int* count) {
  TiXmlElement* last = nullptr;
  int n = 0;
  for (TiXmlElement* r = root.FirstChildElement("userecord"); r != nullptr; r = r->NextSiblingElement("userecord")) {
    last = r;
    ++n;
  }
  if (count != nullptr) *count = n;
  return last;
}

bool IsFinished(const TiXmlElement& record) {
  return record.FirstChildElement("ontime") != nullptr && record.FirstChildElement("offtime") != nullptr;
}

// An unfinished last record (the previous run ended before its off time was
// written) takes the new on time; otherwise a new record is appended.
void PutPowerOnTime(TiXmlElement& root, const TiXmlElement& onTime) {
  int count = 0;
  TiXmlElement* last = LastUseRecord(root, &count);
  if (last != nullptr && !IsFinished(*last)) {
    if (TiXmlElement* old = last->FirstChildElement("ontime")) last->RemoveChild(old);
    last->InsertEndChild(onTime);
    return;
  }
  // Only a full list loses its oldest record; a longer one, made elsewhere, is kept.
  if (count == kMaxUseRecords) root.RemoveChild(root.FirstChildElement("userecord"));
  TiXmlElement record("userecord");
  record.InsertEndChild(onTime);
  root.InsertEndChild(record);
}

// The value as it would sit in a zeroed text buffer: up to the first zero byte.
std::string PayloadText(const unsigned char* payload, std::size_t length) {
  const auto* begin = reinterpret_cast<const char*>(payload);
  return std::string(begin, std::find(begin, begin + length, '\0'));
}

std::uint32_t ReadLittleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

TvInfoStore::TvInfoStore(std::string folder, TvInfoClock clock)
    : clock_(std::move(clock)),
      basicInfoPath_(folder + "TVBasicInfo.xml"),
      useInfoPath_(folder + "TVUseInfo.xml"),
      backUpPath_(folder + "TVUseInfo_back.xml") {}

void TvInfoStore::HandleTvInfoReport(const unsigned char* report) {
  if (report == nullptr || report[0] != 0xF0 || report[1] != 0x6B || report[2] != 0x00) return;
  const unsigned char code = report[4];
  if (code > kLastItemCode) return;
  const unsigned char* payload = report + kPayloadOffset;
  const std::size_t length = ClampPayloadLength(report[3]);
  const int logCount = static_cast<int>(length);

  switch (code) {
    case 0: {
      core::WriteHexLog(kIdTag, payload, logCount);
      const std::string value = PayloadText(payload, length);
      WriteBasicInfoItem("id", value, BasicPlacement::Root);
      WriteUseInfoItem("id", value, UsePlacement::Root, false);
      files::SetHidden(useInfoPath_, true);
      return;
    }
    case 1:
      HandlePowerOn(payload);
      return;
    case 2:
      HandlePowerOff();
      return;
    default: {
      const TextItem& item = kTextItems[code - 3];
      core::WriteHexLog(item.tag, payload, logCount);
      WriteBasicInfoItem(item.element, PayloadText(payload, length), item.placement);
      return;
    }
  }
}

void TvInfoStore::HandlePowerOn(const unsigned char* payload) {
  const std::string onTime = TimeText(SecondsBefore(clock_.now(), ReadLittleEndian32(payload)));
  lastUseTick_ = clock_.tickCount();
  tvPoweredOn_ = true;
  // One record per run of the service: later power-ons only resume the ticks.
  if (powerOnRecorded_) return;
  powerOnRecorded_ = true;
  WriteUseInfoItem("ontime", onTime, UsePlacement::PowerOnRecord, true);
  core::WriteTaggedLog(kPowerOnTag, onTime.c_str());
}

void TvInfoStore::HandlePowerOff() {
  tvPoweredOn_ = false;
  const std::string offTime = TimeText(clock_.now());
  UpdateLastOffTime(offTime);
  core::WriteTaggedLog(kPowerOffTag, offTime.c_str());
  files::SetHidden(useInfoPath_, true);
}

void TvInfoStore::TickUseTime() {
  if (!basic_.pending.empty() || !use_.pending.empty()) RetryFailedWrites();
  if (!tvPoweredOn_) return;
  const std::uint32_t tick = clock_.tickCount();
  // Unsigned difference: correct across the wrap of the tick count.
  if (static_cast<std::uint32_t>(tick - lastUseTick_) < kUseTimeRefreshMs) return;
  lastUseTick_ = tick;
  UpdateLastOffTime(TimeText(clock_.now()));
  files::SetHidden(useInfoPath_, true);
}

void TvInfoStore::WriteBasicInfoItem(const std::string& name, const std::string& value, BasicPlacement placement) {
  const TiXmlElement element = TextElement(name, value);
  Change change;
  change.apply = [element, placement](TiXmlElement& root) {
    if (placement == BasicPlacement::Root) {
      ReplaceInPlace(root, element);
    } else if (TiXmlElement* hardware = root.FirstChildElement("hardware")) {
      ReplaceInPlace(*hardware, element);
    } else {
      TiXmlElement newHardware("hardware");
      newHardware.InsertEndChild(element);
      root.InsertEndChild(newHardware);
    }
    return true;
  };
  Store(basic_, std::move(change));
  files::SetHidden(basicInfoPath_, true);
}

void TvInfoStore::WriteUseInfoItem(const std::string& name, const std::string& value, UsePlacement placement,
                                   bool backUp) {
  const TiXmlElement element = TextElement(name, value);
  Change change;
  change.apply = [element, placement](TiXmlElement& root) {
    if (placement == UsePlacement::Root) {
      ReplaceInPlace(root, element);
    } else {
      PutPowerOnTime(root, element);
    }
    return true;
  };
  if (backUp) use_.backUpDue = true;
  Store(use_, std::move(change));
}

void TvInfoStore::UpdateLastOffTime(const std::string& timeText) {
  Change change;
  change.offTime = true;
  change.apply = [offTime = TextElement("offtime", timeText)](TiXmlElement& root) {
    TiXmlElement* record = LastUseRecord(root, nullptr);
    // Before any power-on was recorded there is no record to finish.
    if (record == nullptr) return false;
    if (TiXmlElement* old = record->FirstChildElement("offtime")) record->RemoveChild(old);
    record->InsertEndChild(offTime);
    return true;
  };
  Store(use_, std::move(change));
}

void TvInfoStore::Store(StoredFile& file, Change change) {
  // An off time takes the place of one still waiting: both set the off time
  // of the same last record.
  if (change.offTime && !file.pending.empty() && file.pending.back().offTime) file.pending.pop_back();
  file.pending.push_back(std::move(change));
  if (file.pending.size() > kMaxPendingChanges) {
    file.pending.erase(file.pending.begin());
    ++file.lost;
  }
  Flush(file);
}

bool TvInfoStore::Flush(StoredFile& file) {
  const bool basic = &file == &basic_;
  const std::string& path = basic ? basicInfoPath_ : useInfoPath_;
  const LoadedDocument loaded = LoadInfoDocument(path, basic);
  bool changed = false;
  for (const auto& change : file.pending) changed = change.apply(*loaded.doc->RootElement()) || changed;
  if (!changed) {
    // Nothing to write (an off time with no record): as good as written.
    file.pending.clear();
    return true;
  }
  if (SaveReplacing(*loaded.doc, path, loaded.unreadable, file.backUpDue ? backUpPath_ : std::string())) {
    if (file.failing) {
      const std::string text = path + " 已写入待写的 " + std::to_string(file.pending.size()) + " 项" +
                               (file.lost > 0 ? "，另有 " + std::to_string(file.lost) + " 项因等待过多而丢失" : "");
      core::WriteTaggedLog(kWrittenAgainTag, text.c_str());
    }
    file.pending.clear();
    file.backUpDue = false;
    file.failing = false;
    file.lost = 0;
    return true;
  }
  file.lastTry = clock_.tickCount();
  if (!file.failing) {
    // Once per outage: a full disk would otherwise log every item and retry.
    file.failing = true;
    const std::string text = path + " 未能写入，" + std::to_string(file.pending.size()) + " 项留待重写";
    core::WriteTaggedLog(kWriteFailedTag, text.c_str());
  }
  return false;
}

void TvInfoStore::RetryFailedWrites() {
  for (StoredFile* file : {&basic_, &use_}) {
    if (file->pending.empty()) continue;
    if (static_cast<std::uint32_t>(clock_.tickCount() - file->lastTry) < kRetryMs) continue;
    if (Flush(*file)) files::SetHidden(file == &basic_ ? basicInfoPath_ : useInfoPath_, true);
  }
}

TvInfoStore& DefaultTvInfoStore() {
  static TvInfoStore store;
  return store;
}

void HandleTvInfoReport(const unsigned char* report) { DefaultTvInfoStore().HandleTvInfoReport(report); }

void TickUseTime() { DefaultTvInfoStore().TickUseTime(); }

}  // namespace hid
