// The use records of the TV information store: power-on and power-off items,
// the minute refresh of the off time (tick wrap included), the back-up made by
// the first power-on of a run, the 50-record limit, unfinished records, and
// off times with no record to finish, and unreadable use documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hid/tv_info_store.h"
#include "tv_info_store_fixture.h"

namespace {

using namespace tv_info_testing;

using TvUseRecordTest = TvInfoStoreFixture;

constexpr const char* kPowerOnTag = "[收到电视传输文件存储数据至触摸屏（开机时间）]: ";
constexpr const char* kPowerOffTag = "[收到电视传输文件存储数据至触摸屏（关机时间）]: ";

// "2024.MM.DD HH:00:00" for the n-th day of 2024 counted from 0 (n < 336).
std::string DayText(int n, int hour) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024.%02d.%02d %02d:00:00", n / 28 + 1, n % 28 + 1, hour);
  return buf;
}

LocalTime Day(int n, int hour) { return LocalTime{2024, n / 28 + 1, n % 28 + 1, hour, 0, 0, 0}; }

TEST_F(TvUseRecordTest, FirstPowerOnOnAFreshSystemThenTheMinuteRefresh) {
  Send(PowerOnReport(90));
  EXPECT_EQ(Xml(R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_useinfo>
    <userecord>
        <ontime>2024.05.06 07:06:39</ontime>
    </userecord>
</tv_useinfo>
)"),
            Use());
  EXPECT_FALSE(Hidden(store_->UseInfoPath()));
  // The back-up is the document as it was: the empty one the load made.
  EXPECT_EQ(Xml(R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_useinfo />
)"),
            BackUp());
  EXPECT_FALSE(files::Exists(store_->BasicInfoPath()));
  EXPECT_EQ(std::vector<std::string>{std::string(kPowerOnTag) + "2024.05.06 07:06:39"}, TakeLog());
  EXPECT_TRUE(store_->TvPoweredOn());
  EXPECT_TRUE(store_->PowerOnRecorded());
  EXPECT_EQ(1000u, store_->LastUseTick());
  const std::string backUp = BackUp();

  struct Step {
    std::uint32_t tick;
    int minute;
    int second;
    const char* offTime;  // nullptr: the file is unchanged
  };
  const Step steps[] = {
      {1000, 8, 9, nullptr},
      {60999, 9, 8, nullptr},  // 59,999 ms: not yet
      {61000, 9, 9, "2024.05.06 07:09:09"},
      {61000 + 59999, 10, 8, nullptr},
      {121000, 10, 9, "2024.05.06 07:10:09"},  // replaced in place
      {121000 + 90000, 11, 39, "2024.05.06 07:11:39"},
      {121000 + 100000, 11, 49, nullptr},  // counted from the last refresh
  };
  std::string expected = Use();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.tick);
    tick_ = s.tick;
    now_.minute = s.minute;
    now_.second = s.second;
    store_->TickUseTime();
    if (s.offTime != nullptr) {
      expected = Xml(UseDocument(UseRecord("2024.05.06 07:06:39", s.offTime)));
      EXPECT_TRUE(Hidden(store_->UseInfoPath()));
    }
    EXPECT_EQ(expected, Use());
    EXPECT_EQ(backUp, BackUp());
    EXPECT_TRUE(TakeLog().empty());
  }
  EXPECT_EQ(211000u, store_->LastUseTick());
}

// A wrap of the 32-bit tick count between the power-on item and the tick must
// neither stop the refresh nor make it early.
TEST_F(TvUseRecordTest, MinuteRefreshAcrossTheTickWrap) {
  struct Case {
    std::uint32_t powerOnTick;
    std::uint32_t tick;
    bool refreshes;
  };
  const Case cases[] = {
      {0, 59999, false},
      {0, 60000, true},
      {0xFFFFF000u, 0xFFFFF000u + 59999u, false},  // wraps to 0x0000DA5F
      {0xFFFFF000u, 0xFFFFF000u + 60000u, true},
      {0xFFFFFFFFu, 59998u, false},
      {0xFFFFFFFFu, 59999u, true},
      {0xFFFF0000u, 0xFFFFFFFFu, true},  // no wrap, well past the minute
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.powerOnTick) + " -> " + std::to_string(c.tick));
    FreshMachine();
    tick_ = c.powerOnTick;
    now_ = LocalTime{2024, 5, 6, 7, 8, 9, 1};
    Send(PowerOnReport(0));
    const std::string before = Use();
    tick_ = c.tick;
    now_.minute = 9;
    store_->TickUseTime();
    if (c.refreshes) {
      EXPECT_EQ(Xml(UseDocument(UseRecord("2024.05.06 07:08:09", "2024.05.06 07:09:09"))), Use());
      EXPECT_EQ(c.tick, store_->LastUseTick());
    } else {
      EXPECT_EQ(before, Use());
      EXPECT_EQ(c.powerOnTick, store_->LastUseTick());
    }
  }
}

// Power-on, second power-on, power-off and ticks within one run, then a
// second run: only a run's first power-on opens a record and makes the back-up.
TEST_F(TvUseRecordTest, BackUpOnlyOnTheFirstPowerOnOfARun) {
  Send(PowerOnReport(3600));  // 06:08:09
  const std::string firstBackUp = BackUp();
  tick_ = 2000;
  now_.hour = 9;
  Send(PowerOffReport());
  const std::string afterOff = Xml(UseDocument(UseRecord("2024.05.06 06:08:09", "2024.05.06 09:08:09")));
  EXPECT_EQ(afterOff, Use());
  EXPECT_TRUE(Hidden(store_->UseInfoPath()));
  EXPECT_FALSE(store_->TvPoweredOn());
  EXPECT_EQ(std::vector<std::string>({std::string(kPowerOnTag) + "2024.05.06 06:08:09",
                                      std::string(kPowerOffTag) + "2024.05.06 09:08:09"}),
            TakeLog());

  // Powered off: no refresh however long the wait.
  tick_ = 500000;
  store_->TickUseTime();
  EXPECT_EQ(afterOff, Use());

  // The panel comes back on in the same run: no file changes, no log line,
  // but the refresh resumes on the same record, counted from this item.
  tick_ = 600000;
  now_.hour = 10;
  Send(PowerOnReport(60));
  EXPECT_EQ(afterOff, Use());
  EXPECT_EQ(firstBackUp, BackUp());
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(store_->TvPoweredOn());
  EXPECT_EQ(600000u, store_->LastUseTick());
  tick_ = 659999;
  store_->TickUseTime();
  EXPECT_EQ(afterOff, Use());
  tick_ = 660000;
  now_.minute = 9;
  store_->TickUseTime();
  EXPECT_EQ(Xml(UseDocument(UseRecord("2024.05.06 06:08:09", "2024.05.06 10:09:09"))), Use());
  const std::string endOfRun = Use();

  // The next run: its first power-on keeps the file as it was, hidden
  // attribute included, and appends a new record to a new file that is not
  // hidden until the next refresh or power-off.
  NewRun();
  now_ = LocalTime{2024, 5, 7, 8, 0, 0, 2};
  Send(PowerOnReport(30));
  EXPECT_EQ(endOfRun, BackUp());
  EXPECT_TRUE(Hidden(store_->BackUpPath()));
  EXPECT_EQ(Xml(UseDocument(UseRecord("2024.05.06 06:08:09", "2024.05.06 10:09:09") +
                            UseRecord("2024.05.07 07:59:30", ""))),
            Use());
  EXPECT_FALSE(Hidden(store_->UseInfoPath()));
  EXPECT_EQ(std::vector<std::string>{std::string(kPowerOnTag) + "2024.05.07 07:59:30"}, TakeLog());
}

// A power-on across midnight and a leap month end, as the panel reports it.
TEST_F(TvUseRecordTest, PowerOnTimeBorrowsAcrossMidnightAndMonthEnd) {
  now_ = LocalTime{2024, 3, 1, 0, 0, 30, 5};
  Send(PowerOnReport(3600));
  EXPECT_EQ(Xml(UseDocument(UseRecord("2024.02.29 23:00:30", ""))), Use());
  // The running time is little-endian in bytes 5 to 8: 0x01020304 seconds.
  FreshMachine();
  now_ = LocalTime{2024, 5, 6, 7, 8, 9, 1};
  Send(PowerOnReport(0x01020304u));  // 16,909,060 s = 195 days 16:57:40
  EXPECT_EQ(Xml(UseDocument(UseRecord("2023.10.23 14:10:29", ""))), Use());
}

TEST_F(TvUseRecordTest, FiftyRecordsThenTheFiftyFirstDropsTheOldest) {
  std::string records;
  for (int run = 0; run < 50; ++run) {
    NewRun();
    now_ = Day(run, 8);
    Send(PowerOnReport(0));
    now_ = Day(run, 17);
    Send(PowerOffReport());
    records += UseRecord(DayText(run, 8), DayText(run, 17));
  }
  const std::string fifty = Xml(UseDocument(records));
  ASSERT_EQ(fifty, Use());

  NewRun();
  now_ = Day(50, 8);
  Send(PowerOnReport(0));
  std::string expected;
  for (int run = 1; run < 50; ++run) expected += UseRecord(DayText(run, 8), DayText(run, 17));
  expected += UseRecord(DayText(50, 8), "");
  EXPECT_EQ(Xml(UseDocument(expected)), Use());
  EXPECT_EQ(fifty, BackUp());
}

// The limit removes one record from a full list only; a list that grew
// longer elsewhere is not trimmed, and other children of the root stay.
TEST_F(TvUseRecordTest, LongerListsAreNotTrimmed) {
  struct Case {
    int records;
    int expectedRecords;
  };
  const Case cases[] = {{49, 50}, {50, 50}, {51, 52}, {60, 61}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    FreshMachine();
    std::string existing = "    <id>P1</id>\n";
    for (int i = 0; i < c.records; ++i) existing += UseRecord(DayText(i, 8), DayText(i, 17));
    WriteBinary(store_->UseInfoPath(), UseDocument(existing));
    now_ = Day(100, 8);
    Send(PowerOnReport(0));
    std::string expected = "    <id>P1</id>\n";
    const int dropped = c.records + 1 - c.expectedRecords;
    for (int i = dropped; i < c.records; ++i) expected += UseRecord(DayText(i, 8), DayText(i, 17));
    expected += UseRecord(DayText(100, 8), "");
    EXPECT_EQ(Xml(UseDocument(expected)), Use());
  }
}

// A run that ended before any refresh or power-off leaves an unfinished
// record; the next run's power-on puts its time there instead of adding one.
// A record with an off time from a refresh counts as finished.
TEST_F(TvUseRecordTest, UnfinishedRecordTakesTheNextPowerOnTime) {
  Send(TextReport(0, "P1"));
  now_ = Day(0, 8);
  Send(PowerOnReport(0));
  const std::string unfinished = Xml(UseDocument("    <id>P1</id>\n" + UseRecord(DayText(0, 8), "")));
  ASSERT_EQ(unfinished, Use());

  NewRun();
  now_ = Day(1, 9);
  Send(PowerOnReport(0));
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n" + UseRecord(DayText(1, 9), ""))), Use());
  EXPECT_EQ(unfinished, BackUp());

  // This run gets one refresh before it ends; the next power-on appends.
  tick_ += 60000;
  now_ = Day(1, 10);
  store_->TickUseTime();
  NewRun();
  now_ = Day(2, 8);
  Send(PowerOnReport(0));
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n" + UseRecord(DayText(1, 9), DayText(1, 10)) +
                            UseRecord(DayText(2, 8), ""))),
            Use());

  // A last record with an off time but no on time is unfinished too: the on
  // time is added after the off time, and no record is added.
  FreshMachine();
  WriteBinary(store_->UseInfoPath(),
              UseDocument("    <userecord>\n        <offtime>" + DayText(3, 17) + "</offtime>\n    </userecord>\n"));
  now_ = Day(4, 8);
  Send(PowerOnReport(0));
  EXPECT_EQ(Xml(UseDocument("    <userecord>\n        <offtime>" + DayText(3, 17) + "</offtime>\n        <ontime>" +
                            DayText(4, 8) + "</ontime>\n    </userecord>\n")),
            Use());
}

// With no use record to finish, a power-off or a refresh invents none and
// leaves an existing document as it was.
TEST_F(TvUseRecordTest, OffTimeWithoutAnyRecordChangesNothing) {
  {
    SCOPED_TRACE("fresh system: the load makes the empty document");
    Send(PowerOffReport());
    EXPECT_EQ(Xml(kEmptyUseDocument), Use());
    EXPECT_TRUE(Hidden(store_->UseInfoPath()));
    EXPECT_EQ(std::vector<std::string>{std::string(kPowerOffTag) + "2024.05.06 07:08:09"}, TakeLog());
  }
  {
    SCOPED_TRACE("a document with an identifier only");
    FreshMachine();
    const std::string idOnly = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<tv_useinfo>\r\n\t<id>P1</id>\r\n</tv_useinfo>";
    WriteBinary(store_->UseInfoPath(), idOnly);
    Send(PowerOffReport());
    EXPECT_EQ(idOnly, Use());  // not even rewritten in the printer's layout
    EXPECT_TRUE(Hidden(store_->UseInfoPath()));
  }
  {
    SCOPED_TRACE("the files removed while the panel is on");
    FreshMachine();
    Send(PowerOnReport(0));
    ASSERT_TRUE(files::RemoveFile(store_->UseInfoPath()).ok());
    tick_ += 60000;
    store_->TickUseTime();
    EXPECT_EQ(Xml(kEmptyUseDocument), Use());
    EXPECT_TRUE(Hidden(store_->UseInfoPath()));
    EXPECT_EQ(tick_, store_->LastUseTick());
    EXPECT_TRUE(store_->TvPoweredOn());
  }
}

// A use document that cannot be read is replaced; at a power-on the broken
// file itself becomes the back-up, so its bytes are not lost.
struct UnreadableCase {
  const char* what;
  std::string content;
};

const std::vector<UnreadableCase>& UnreadableUseDocuments() {
  static const std::vector<UnreadableCase> cases = {
      {"not XML", "\x01\x02 not xml <<"},
      {"cut short", std::string(kDeclaration) + "<tv_useinfo>\n    <userecord>\n        <ontime>2024.0"},
      {"empty", ""},
      {"nested too deep", std::string(kDeclaration) + "<tv_useinfo>" + Repeated("<userecord>", 1000)},
  };
  return cases;
}

TEST_F(TvUseRecordTest, UnreadableUseDocumentBecomesTheBackUp) {
  for (const auto& c : UnreadableUseDocuments()) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    WriteBinary(store_->UseInfoPath(), c.content);
    ASSERT_TRUE(files::SetHidden(store_->UseInfoPath(), true).ok());
    Send(PowerOnReport(0));
    EXPECT_EQ(c.content, BackUp());
    EXPECT_TRUE(Hidden(store_->BackUpPath()));
    EXPECT_EQ(Xml(UseDocument(UseRecord("2024.05.06 07:08:09", ""))), Use());
    // The back-up goes at the next run's first power-on; the copy kept aside stays.
    EXPECT_EQ(c.content, ReadBinary(UnreadablePath(store_->UseInfoPath())));
    EXPECT_EQ((std::vector<std::string>{UnreadableLine(store_->UseInfoPath()),
                                        std::string(kPowerOnTag) + "2024.05.06 07:08:09"}),
              TakeLog());
  }
}

// Before a power-on, the identifier replaces an unreadable use document: its
// bytes are kept aside first, with one line in the log. A power-off or a
// refresh has no record to finish in it and leaves it as it is.
TEST_F(TvUseRecordTest, UnreadableUseDocumentIsKeptAsideByTheIdentifier) {
  for (const auto& c : UnreadableUseDocuments()) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    const std::string path = store_->UseInfoPath();
    WriteBinary(path, c.content);
    ASSERT_TRUE(files::SetHidden(path, true).ok());
    Send(PowerOffReport());
    EXPECT_EQ(c.content, Use());
    EXPECT_FALSE(files::Exists(UnreadablePath(path)));
    TakeLog();

    Send(TextReport(0, "P1"));
    EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n")), Use());
    EXPECT_TRUE(Hidden(path));
    EXPECT_EQ(c.content, ReadBinary(UnreadablePath(path)));
    EXPECT_EQ((std::vector<std::string>{"[收到电视传输文件存储数据至触摸屏（id）]: 5031", UnreadableLine(path)}), TakeLog());
  }
}

// A use document saved by Notepad (byte-order mark, CR LF) keeps its records.
TEST_F(TvUseRecordTest, UseDocumentWithAByteOrderMarkKeepsItsRecords) {
  const std::string notepad = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<tv_useinfo>\r\n"
                              "    <id>P1</id>\r\n    <userecord>\r\n        <ontime>" + DayText(0, 8) +
                              "</ontime>\r\n        <offtime>" + DayText(0, 17) + "</offtime>\r\n    </userecord>\r\n"
                              "</tv_useinfo>\r\n";
  WriteBinary(store_->UseInfoPath(), notepad);
  now_ = Day(1, 8);
  Send(PowerOnReport(0));
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n" + UseRecord(DayText(0, 8), DayText(0, 17)) + UseRecord(DayText(1, 8), ""))),
            Use());
  EXPECT_EQ(notepad, BackUp());
  EXPECT_FALSE(files::Exists(UnreadablePath(store_->UseInfoPath())));
}

}  // namespace
