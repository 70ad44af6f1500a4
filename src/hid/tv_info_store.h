// The TV information store: what the mainboard tells about the panel (its
// identifier, model, OS version, hardware, power-on and power-off times) kept
// in two hidden XML files. Main loop thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

class TiXmlElement;

namespace hid {

// Where TVBasicInfo.xml sits: as a child of the root, or inside "hardware".
enum class BasicPlacement { Root = 1, Hardware = 2 };

// Where TVUseInfo.xml takes a value: as a child of the root, or as the
// "ontime" of a power-on record.
enum class UsePlacement { Root = 1, PowerOnRecord = 2 };

// The time the store reads: the millisecond tick count and the local wall clock.
struct TvInfoClock {
  std::function<std::uint32_t()> tickCount = platform::clock::TickCount;
  std::function<platform::clock::LocalTime()> now = platform::clock::Now;
};

// The store's state and its writers. The service uses DefaultTvInfoStore();
// tests make their own on a folder and a clock of their choosing. Every writer
// loads its file, changes it and rewrites it whole; nothing is cached between
// calls, so a file changed or removed from outside is simply taken as found.
// A change that cannot be written (a full disk) is kept: the next item for
// that file, or a retry every two seconds from TickUseTime, writes it
// together with what came since. The first failure and the write that
// succeeds again are logged, once each. A file that cannot be
// read (not XML, no root, above 256 kB, nested deeper than 32 levels) is
// replaced by a new document, its bytes first copied to "<name>.unreadable"
// with one log line.
class TvInfoStore {
 public:
  static constexpr const char* kDefaultFolder = "C:\\ProgramData\\hardware\\";

  // folder: a Windows path ending in a backslash; it is not created here.
  explicit TvInfoStore(std::string folder = kDefaultFolder, TvInfoClock clock = {});
  TvInfoStore(const TvInfoStore&) = delete;
  TvInfoStore& operator=(const TvInfoStore&) = delete;

  // Takes one 64-byte report of the TV command channel. Reports that are not
  // TV information items (F0 6B 00, item code 0 to 9) are ignored silently.
  // A payload length above 59 is taken as 59: the payload never reaches past
  // the report.
  void HandleTvInfoReport(const unsigned char* report);

  // Called on every pass of the main loop: while the panel is on, rewrites the
  // last record's "offtime" once 60,000 ms have passed since the power-on item
  // or the previous refresh (a wrap of the tick count does no harm). Tries
  // again the changes a failed write left waiting.
  void TickUseTime();

  // The writers behind the report handler. Values are stored as received.
  void WriteBasicInfoItem(const std::string& name, const std::string& value, BasicPlacement placement);
  // backUp: the file as it was is kept as TVUseInfo_back.xml (old back-up dropped).
  void WriteUseInfoItem(const std::string& name, const std::string& value, UsePlacement placement,
                        bool backUp);
  // Sets the "offtime" of the last use record; with no record the file is left as it is.
  void UpdateLastOffTime(const std::string& timeText);

  bool TvPoweredOn() const { return tvPoweredOn_; }
  std::uint32_t LastUseTick() const { return lastUseTick_; }
  bool PowerOnRecorded() const { return powerOnRecorded_; }

  // Changes waiting for a write that failed, per file.
  std::size_t PendingBasicChanges() const { return basic_.pending.size(); }
  std::size_t PendingUseChanges() const { return use_.pending.size(); }

  // Windows paths of the three files.
  const std::string& BasicInfoPath() const { return basicInfoPath_; }
  const std::string& UseInfoPath() const { return useInfoPath_; }
  const std::string& BackUpPath() const { return backUpPath_; }

 private:
  // One change of a document's content, applied to its root; false when it
  // found nothing to change.
  struct Change {
    std::function<bool(TiXmlElement&)> apply;
    bool offTime = false;  // sets the last record's off time
  };
  // A file's changes not yet written, oldest first.
  struct StoredFile {
    std::vector<Change> pending;
    bool backUpDue = false;     // the file as it was is to become the back-up
    bool failing = false;       // the last write failed (logged once)
    std::size_t lost = 0;       // changes dropped from a full queue
    std::uint32_t lastTry = 0;  // tick count of the last failed write
  };

  void HandlePowerOn(const unsigned char* payload);
  void HandlePowerOff();
  // Adds the change to the file's waiting ones and writes them all.
  void Store(StoredFile& file, Change change);
  // Loads the file, applies its waiting changes and saves it; true when
  // written (or there was nothing to write), and the changes are done.
  bool Flush(StoredFile& file);
  void RetryFailedWrites();

  TvInfoClock clock_;
  std::string basicInfoPath_;
  std::string useInfoPath_;
  std::string backUpPath_;
  bool tvPoweredOn_ = false;
  std::uint32_t lastUseTick_ = 0;
  bool powerOnRecorded_ = false;
  StoredFile basic_;
  StoredFile use_;
};

// The store of the service, on "C:\ProgramData\hardware\" and the system clock.
TvInfoStore& DefaultTvInfoStore();

// What the main loop calls: DefaultTvInfoStore().HandleTvInfoReport(report),
// for every full report of the TV command channel, and
// DefaultTvInfoStore().TickUseTime(), on every pass.
void HandleTvInfoReport(const unsigned char* report);
void TickUseTime();

}  // namespace hid
