// The TV information store's items: what each item code writes and logs, the
// basic document's element order and in-place replacement, reports that are
// ignored, text payloads (zero bytes, overlong lengths, reserved characters),
// values that must survive later rewrites, unreadable files (kept aside),
// files at the size and nesting limits, declarations, a folder in the place
// of a file, and the replacement of hidden files, which reaches the disk
// before the rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hid/tv_info_store.h"
#include "support/disk_sync.h"
#include "support/test_pc.h"
#include "tv_info_store_fixture.h"

namespace {

using namespace tv_info_testing;

using TvInfoItemTest = TvInfoStoreFixture;

TEST_F(TvInfoItemTest, EachItemOnAFreshSystem) {
  struct Case {
    unsigned char code;
    const char* payload;
    const char* basic;  // nullptr: no TVBasicInfo.xml
    const char* use;    // nullptr: no TVUseInfo.xml
    const char* log;
  };
  const Case cases[] = {
      {0, "PANEL-0042",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <id>PANEL-0042</id>
</tv_basicinfo>
)",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_useinfo>
    <id>PANEL-0042</id>
</tv_useinfo>
)",
       "[收到电视传输文件存储数据至触摸屏（id）]: 50414e454c2d30303432"},
      // A power-off before any power-on: the load makes the empty document,
      // and there is no record to finish.
      {2, "", nullptr,
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_useinfo />
)",
       "[收到电视传输文件存储数据至触摸屏（关机时间）]: 2024.05.06 07:08:09"},
      {3, "VX86",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <model>VX86</model>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（TV_model）]: 56583836"},
      {4, "Android 11",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <os_version>Android 11</os_version>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（os_version）]: 416e64726f6964203131"},
      {5, "A73",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A73</cpu>
    </hardware>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（cpu）]: 413733"},
      {6, "4GB",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <ram>4GB</ram>
    </hardware>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（ram）]: 344742"},
      {7, "32GB",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <rom>32GB</rom>
    </hardware>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（rom）]: 33324742"},
      {8, "86",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <size>86</size>
    </hardware>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（size）]: 3836"},
      {9, "3840x2160",
       R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <resolution>3840x2160</resolution>
    </hardware>
</tv_basicinfo>
)",
       nullptr, "[收到电视传输文件存储数据至触摸屏（resolution）]: 333834307832313630"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    FreshMachine();
    Send(TextReport(c.code, c.payload));

    EXPECT_EQ(c.basic != nullptr, files::Exists(store_->BasicInfoPath()));
    if (c.basic != nullptr) {
      EXPECT_EQ(Xml(c.basic), Basic());
      EXPECT_TRUE(Hidden(store_->BasicInfoPath()));
    }
    EXPECT_EQ(c.use != nullptr, files::Exists(store_->UseInfoPath()));
    if (c.use != nullptr) {
      EXPECT_EQ(Xml(c.use), Use());
      EXPECT_TRUE(Hidden(store_->UseInfoPath()));
    }
    EXPECT_FALSE(files::Exists(store_->BackUpPath()));
    EXPECT_FALSE(store_->TvPoweredOn());
    EXPECT_FALSE(store_->PowerOnRecorded());
    EXPECT_EQ(std::vector<std::string>{c.log}, TakeLog());
  }
}

// Elements are placed in the order their items first arrive ("hardware" with
// its first item), and a later value takes the place of the earlier one.
TEST_F(TvInfoItemTest, BasicDocumentKeepsFirstArrivalOrder) {
  struct Step {
    unsigned char code;
    const char* value;
    const char* basic;
  };
  const Step steps[] = {
      {5, "A73", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A73</cpu>
    </hardware>
</tv_basicinfo>
)"},
      {3, "VX86", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A73</cpu>
    </hardware>
    <model>VX86</model>
</tv_basicinfo>
)"},
      {9, "3840x2160", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A73</cpu>
        <resolution>3840x2160</resolution>
    </hardware>
    <model>VX86</model>
</tv_basicinfo>
)"},
      {0, "P1", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A73</cpu>
        <resolution>3840x2160</resolution>
    </hardware>
    <model>VX86</model>
    <id>P1</id>
</tv_basicinfo>
)"},
      {5, "A76", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A76</cpu>
        <resolution>3840x2160</resolution>
    </hardware>
    <model>VX86</model>
    <id>P1</id>
</tv_basicinfo>
)"},
      {3, "VX98", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A76</cpu>
        <resolution>3840x2160</resolution>
    </hardware>
    <model>VX98</model>
    <id>P1</id>
</tv_basicinfo>
)"},
      {4, "Android 13", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A76</cpu>
        <resolution>3840x2160</resolution>
    </hardware>
    <model>VX98</model>
    <id>P1</id>
    <os_version>Android 13</os_version>
</tv_basicinfo>
)"},
      {6, "8GB", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A76</cpu>
        <resolution>3840x2160</resolution>
        <ram>8GB</ram>
    </hardware>
    <model>VX98</model>
    <id>P1</id>
    <os_version>Android 13</os_version>
</tv_basicinfo>
)"},
      {9, "1920x1080", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A76</cpu>
        <resolution>1920x1080</resolution>
        <ram>8GB</ram>
    </hardware>
    <model>VX98</model>
    <id>P1</id>
    <os_version>Android 13</os_version>
</tv_basicinfo>
)"},
      {0, "P2", R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_basicinfo>
    <hardware>
        <cpu>A76</cpu>
        <resolution>1920x1080</resolution>
        <ram>8GB</ram>
    </hardware>
    <model>VX98</model>
    <id>P2</id>
    <os_version>Android 13</os_version>
</tv_basicinfo>
)"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.code) + " " + s.value);
    Send(TextReport(s.code, s.value));
    EXPECT_EQ(Xml(s.basic), Basic());
    EXPECT_TRUE(Hidden(store_->BasicInfoPath()));
  }
  // Only the two identifiers touched the use document; the second replaced the first.
  EXPECT_EQ(Xml(R"(<?xml version="1.0" encoding="UTF-8" ?>
<tv_useinfo>
    <id>P2</id>
</tv_useinfo>
)"),
            Use());
}

// The use document is hidden after the first identifier, and a hidden file
// cannot be opened for replacing: every later identifier must still land on
// disk, in the place of the first, without disturbing the records.
TEST_F(TvInfoItemTest, LaterIdentifiersReplaceTheHiddenUseDocument) {
  Send(PowerOnReport(0));
  Send(TextReport(0, "OLD-ID"));
  ASSERT_TRUE(Hidden(store_->UseInfoPath()));
  Send(PowerOffReport());
  ASSERT_TRUE(Hidden(store_->UseInfoPath()));
  const char* ids[] = {"NEW-ID", "NEWER-ID", "X"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    Send(TextReport(0, id));
    EXPECT_EQ(Xml(UseDocument(UseRecord("2024.05.06 07:08:09", "2024.05.06 07:08:09") + "    <id>" + id +
                              "</id>\n")),
              Use());
    EXPECT_TRUE(Hidden(store_->UseInfoPath()));
    EXPECT_EQ(Xml(std::string(kDeclaration) + "<tv_basicinfo>\n    <id>" + id + "</id>\n</tv_basicinfo>\n"), Basic());
    EXPECT_TRUE(Hidden(store_->BasicInfoPath()));
  }
  // No side file is left behind by the replacements.
  EXPECT_EQ((std::vector<std::string>{"TVBasicInfo.xml", "TVUseInfo.xml", "TVUseInfo_back.xml"}), FolderEntries());
}

TEST_F(TvInfoItemTest, ReportsOfOtherKindsAreIgnoredSilently) {
  struct Case {
    const char* what;
    Report report;
  };
  auto with = [](Report r, std::size_t at, unsigned char value) {
    r[at] = value;
    return r;
  };
  const Report screenshot = [] {
    Report r(64, 0);
    const unsigned char bytes[] = {0xF0, 0x55, 0x00, 0x02, 0x30, 0x02};
    std::copy(std::begin(bytes), std::end(bytes), r.begin());
    return r;
  }();
  const Case cases[] = {
      {"reply report id", with(TextReport(3, "VX86"), 0, 0xF1)},
      {"touch-frame report id", with(TextReport(3, "VX86"), 0, 0xA1)},
      {"another command kind", with(PowerOnReport(90), 1, 0x55)},
      {"non-zero third byte", with(TextReport(0, "P1"), 2, 0x01)},
      {"item code 10", TextReport(10, "VX86")},
      {"item code 0xFF", TextReport(0xFF, "VX86")},
      {"the screenshot command", screenshot},
      {"an all-zero buffer", Report(64, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Send(c.report);
    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_FALSE(store_->TvPoweredOn());
    EXPECT_FALSE(store_->PowerOnRecorded());
  }
  store_->HandleTvInfoReport(nullptr);
  EXPECT_TRUE(FolderEntries().empty());
}

// The value is what a zeroed text buffer holds after copying the payload: up
// to the first zero byte, at most the 59 bytes the report has room for. The
// log shows every payload byte counted by the length.
TEST_F(TvInfoItemTest, TextPayloads) {
  const std::string x59(59, 'x');
  std::string hex59;
  for (int i = 0; i < 59; ++i) hex59 += "78";
  struct Case {
    const char* what;
    std::string payload;
    int length;
    std::string element;  // the model line of the file
    std::string hex;
  };
  const Case cases[] = {
      {"a zero byte inside", std::string("AB\0CD", 5), 5, "<model>AB</model>", "4142004344"},
      {"a zero first byte", std::string("\0AB", 3), 3, "<model />", "004142"},
      {"length zero", "ABC", 0, "<model />", ""},
      {"length shorter than the bytes", "ABCDEF", 3, "<model>ABC</model>", "414243"},
      {"the full 59 bytes", x59, 59, "<model>" + x59 + "</model>", hex59},
      {"length 60", x59, 60, "<model>" + x59 + "</model>", hex59},
      {"length 255", x59, 255, "<model>" + x59 + "</model>", hex59},
      {"reserved characters", "<a&b>\"c'd", 9, "<model>&lt;a&amp;b&gt;&quot;c&apos;d</model>",
       "3c6126623e226327 64"},
      {"a character reference as text", "&#x41;", 6, "<model>&amp;#x41;</model>", "26237834313b"},
      {"control characters", "a\tb\r\n", 5, "<model>a&#x09;b&#x0D;&#x0A;</model>", "610962 0d0a"},
      {"GBK bytes, stored unconverted", "\xB4\xF3\xC6\xC1", 4, "<model>\xB4\xF3\xC6\xC1</model>", "b4f3c6c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Send(InfoReport(3, c.payload, c.length));
    EXPECT_EQ(Xml(std::string(kDeclaration) + "<tv_basicinfo>\n    " + c.element + "\n</tv_basicinfo>\n"), Basic());
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(std::vector<std::string>{"[收到电视传输文件存储数据至触摸屏（TV_model）]: " + hex}, TakeLog());
  }
}

// Every write reloads the file: a stored value must come back byte for byte
// when another item makes its file be rewritten.
TEST_F(TvInfoItemTest, ValuesSurviveTheRewriteOfTheirFile) {
  struct Case {
    const char* what;
    std::string value;
    std::string element;
  };
  const Case cases[] = {
      {"reserved characters", "<a&b>\"c'd", "<model>&lt;a&amp;b&gt;&quot;c&apos;d</model>"},
      {"a character reference as text", "&#x41;", "<model>&amp;#x41;</model>"},
      // 0xE0 opens a three-byte sequence in UTF-8; read that way it would eat "</".
      {"a GBK lead byte before the end tag", "\xD6\xD0\xE0", "<model>\xD6\xD0\xE0</model>"},
      {"high bytes", "\xFF\xFE\x80", "<model>\xFF\xFE\x80</model>"},
      {"leading, repeated and trailing spaces", "  86  inch ", "<model>  86  inch </model>"},
      {"line breaks", "a\r\nb", "<model>a&#x0D;&#x0A;b</model>"},
      {"empty", "", "<model />"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    Send(TextReport(3, c.value));
    EXPECT_EQ(Xml(std::string(kDeclaration) + "<tv_basicinfo>\n    " + c.element + "\n</tv_basicinfo>\n"), Basic());
    Send(TextReport(5, "A73"));
    EXPECT_EQ(Xml(std::string(kDeclaration) + "<tv_basicinfo>\n    " + c.element +
                  "\n    <hardware>\n        <cpu>A73</cpu>\n    </hardware>\n</tv_basicinfo>\n"),
              Basic());
    // And the identifier keeps the same bytes in the use document across a power-on.
    Send(TextReport(0, c.value));
    Send(PowerOnReport(0));
    const std::string use = Use();
    const std::string idLine = c.value.empty() ? "<id />" : "<id>" + c.element.substr(7, c.element.size() - 15) + "</id>";
    EXPECT_NE(std::string::npos, use.find(Xml("\n    " + idLine + "\n    <userecord>")));
    TakeLog();
  }
}

// A basic document in the printer's layout, exactly `size` bytes long: the
// model, then a comment that fills it up.
std::string PaddedBasicDocument(const std::string& model, std::size_t size) {
  const std::string head = std::string(kDeclaration) + "<tv_basicinfo>\n    <model>" + model + "</model>\n    <!--";
  const std::string tail = "-->\n</tv_basicinfo>\n";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A basic document in the printer's layout whose elements nest `levels` deep,
// the root being the first level.
std::string NestedBasicDocument(const std::string& model, int levels) {
  std::string open;
  std::string close;
  for (int level = 2; level < levels; ++level) {
    const std::string indent(static_cast<std::size_t>(level - 1) * 4, ' ');
    open += indent + "<n>\n";
    close = indent + "</n>\n" + close;
  }
  const std::string inner = levels >= 2 ? std::string(static_cast<std::size_t>(levels - 1) * 4, ' ') + "<n />\n" : "";
  return std::string(kDeclaration) + "<tv_basicinfo>\n    <model>" + model + "</model>\n" + open + inner + close +
         "</tv_basicinfo>\n";
}

// What a model item "VX86" writes where no document could be read.
std::string ModelOnlyDocument() {
  return std::string(kDeclaration) + "<tv_basicinfo>\n    <model>VX86</model>\n</tv_basicinfo>\n";
}

constexpr std::size_t kSizeLimit = 64 * 1024;
constexpr int kNestingLimit = 32;

// A file that cannot be read as XML, holds no element, is larger than any
// document of the store or nests deeper is replaced by a new document; its
// bytes are first kept beside it (replacing what an older unreadable file
// left there) and one line says so. A root of another name is kept and
// written into.
TEST_F(TvInfoItemTest, UnreadableBasicDocumentIsReplaced) {
  const std::string modelOnly = ModelOnlyDocument();
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
    bool unreadable;
  };
  const Case cases[] = {
      {"not XML", "garbage <", modelOnly, true},
      {"an empty file", "", modelOnly, true},
      {"only a declaration", kDeclaration, modelOnly, true},
      {"an unclosed element", std::string(kDeclaration) + "<tv_basicinfo>\n    <model>OLD</model>\n", modelOnly, true},
      {"binary bytes", std::string("\0\x01\xFF\xFE<tv_basicinfo>\x7F", 19), modelOnly, true},
      {"a byte-order mark alone", "\xEF\xBB\xBF", modelOnly, true},
      {"one byte above the size limit", PaddedBasicDocument("OLD", kSizeLimit + 1), modelOnly, true},
      {"one level deeper than the limit", NestedBasicDocument("OLD", kNestingLimit + 1), modelOnly, true},
      // 120 kB of start tags: parsed recursively, they would overflow the stack.
      {"40,000 nested elements", std::string(kDeclaration) + "<tv_basicinfo>" + Repeated("<a>", 40000), modelOnly,
       true},
      {"another root", "<panel>\r\n    <model>OLD</model>\r\n    <id>P1</id>\r\n</panel>\r\n",
       "<panel>\n    <model>VX86</model>\n    <id>P1</id>\n</panel>\n", false},
  };
  const std::string path = store_->BasicInfoPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (files::Exists(UnreadablePath(path))) {
      ASSERT_TRUE(files::RemoveFile(UnreadablePath(path)).ok());
    }
    if (c.unreadable) WriteBinary(UnreadablePath(path), "left by an older unreadable file");
    WriteBinary(path, c.content);
    ASSERT_TRUE(files::SetHidden(path, true).ok());
    Send(TextReport(3, "VX86"));
    EXPECT_EQ(Xml(c.expected), Basic());
    EXPECT_TRUE(Hidden(path));
    std::vector<std::string> log{"[收到电视传输文件存储数据至触摸屏（TV_model）]: 56583836"};
    if (c.unreadable) {
      EXPECT_EQ(c.content, ReadBinary(UnreadablePath(path)));
      log.push_back(UnreadableLine(path));
    } else {
      EXPECT_FALSE(files::Exists(UnreadablePath(path)));
    }
    EXPECT_EQ(log, TakeLog());
  }
}

// Should the bytes not be kept aside (here a folder is in the way), the file
// is replaced all the same, and the line says that nothing was kept.
TEST_F(TvInfoItemTest, UnreadableFileThatCannotBeKeptAsideIsStillReplaced) {
  const std::string path = store_->BasicInfoPath();
  ASSERT_TRUE(files::MakeDirectory(UnreadablePath(path)).ok());
  WriteBinary(path, "garbage <");
  Send(TextReport(3, "VX86"));
  EXPECT_EQ(Xml(ModelOnlyDocument()), Basic());
  EXPECT_EQ((std::vector<std::string>{"[收到电视传输文件存储数据至触摸屏（TV_model）]: 56583836",
                                      "[电视信息文件无法读取]: " + path + " 已重建，原内容未能另存"}),
            TakeLog());
  auto attrs = files::GetAttributes(UnreadablePath(path));
  ASSERT_TRUE(attrs.ok());
  EXPECT_TRUE(attrs.value().directory);
}

// Files another program saved, and files at the limits, are read: their
// items survive the next write, and nothing is kept aside. Notepad saves
// UTF-8 with a byte-order mark and CR LF line ends.
TEST_F(TvInfoItemTest, ReadableBasicDocumentsKeepTheirItems) {
  const std::string notepadItems =
      "<tv_basicinfo>\r\n\t<id>P1</id>\r\n\t<model>OLD</model>\r\n\t<hardware>\r\n\t\t<cpu>A73</cpu>\r\n"
      "\t</hardware>\r\n</tv_basicinfo>\r\n";
  const std::string itemsAfter =
      "<tv_basicinfo>\n    <id>P1</id>\n    <model>VX86</model>\n    <hardware>\n        <cpu>A73</cpu>\n"
      "    </hardware>\n</tv_basicinfo>\n";
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"a byte-order mark before the declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + notepadItems,
       std::string(kDeclaration) + itemsAfter},
      {"a byte-order mark before the root", "\xEF\xBB\xBF" + notepadItems, itemsAfter},
      {"a byte-order mark, then white space", "\xEF\xBB\xBF\r\n  " + notepadItems, itemsAfter},
      // Only the leading mark is skipped; the bytes after it are values as before.
      {"a byte-order mark, and one in a value",
       "\xEF\xBB\xBF<tv_basicinfo><model>OLD</model><os_version>\xEF\xBB\xBF" "11</os_version></tv_basicinfo>",
       "<tv_basicinfo>\n    <model>VX86</model>\n    <os_version>\xEF\xBB\xBF" "11</os_version>\n</tv_basicinfo>\n"},
      {"exactly the size limit", PaddedBasicDocument("OLD", kSizeLimit),
       PaddedBasicDocument("VX86", kSizeLimit + 1)},
      {"exactly the nesting limit", NestedBasicDocument("OLD", kNestingLimit),
       NestedBasicDocument("VX86", kNestingLimit)},
  };
  const std::string path = store_->BasicInfoPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBinary(path, c.content);
    Send(TextReport(3, "VX86"));
    EXPECT_EQ(Xml(c.expected), Basic());
    EXPECT_FALSE(files::Exists(UnreadablePath(path)));
    EXPECT_EQ(std::vector<std::string>{"[收到电视传输文件存储数据至触摸屏（TV_model）]: 56583836"}, TakeLog());
  }
}

// A declaration the library reads but writes back in a form it cannot read
// again would cost the file at the next item: the store writes its own
// declaration in the place of any that is not the standard one.
TEST_F(TvInfoItemTest, OnlyTheStandardDeclarationIsWritten) {
  const std::string standardAfter = ModelOnlyDocument();
  struct Case {
    const char* what;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"no space and an unquoted value", "<?xmlversion=&#><tv_basicinfo><model>OLD</model></tv_basicinfo>",
       standardAfter},
      {"another version", "<?xml version=\"1.1\"?><tv_basicinfo><model>OLD</model></tv_basicinfo>", standardAfter},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"GBK\"?><tv_basicinfo><model>OLD</model></tv_basicinfo>",
       standardAfter},
      {"a standalone part",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><tv_basicinfo><model>OLD</model></tv_basicinfo>",
       standardAfter},
      {"a declaration inside the root", "<tv_basicinfo><?xmlversion=&#><model>OLD</model></tv_basicinfo>",
       "<tv_basicinfo>\n" + std::string(kDeclaration) + "    <model>VX86</model>\n</tv_basicinfo>\n"},
      {"the standard one", std::string(kDeclaration) + "<tv_basicinfo><model>OLD</model></tv_basicinfo>",
       standardAfter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshMachine();
    WriteBinary(store_->BasicInfoPath(), c.content);
    Send(TextReport(3, "VX86"));
    EXPECT_EQ(Xml(c.expected), Basic());
    // What was written is read back: the next item keeps the model.
    Send(TextReport(4, "11"));
    EXPECT_NE(std::string::npos, Basic().find("<model>VX86</model>"));
    EXPECT_FALSE(files::Exists(UnreadablePath(store_->BasicInfoPath())));
  }
}

// A folder in the place of a file is neither read nor replaced, and the
// other file still takes its items.
TEST_F(TvInfoItemTest, FolderInThePlaceOfTheBasicDocument) {
  ASSERT_TRUE(files::MakeDirectory(store_->BasicInfoPath()).ok());
  EXPECT_NO_THROW(Send(TextReport(0, "P1")));
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n")), Use());
  EXPECT_NO_THROW(Send(TextReport(3, "VX86")));
  auto attrs = files::GetAttributes(store_->BasicInfoPath());
  ASSERT_TRUE(attrs.ok());
  EXPECT_TRUE(attrs.value().directory);
  EXPECT_FALSE(files::Exists(UnreadablePath(store_->BasicInfoPath())));
  // The values wait for the file to be writable; the failure is told once.
  EXPECT_EQ((std::vector<std::string>{"[收到电视传输文件存储数据至触摸屏（id）]: 5031",
                                      "[电视信息文件写入失败]: " + store_->BasicInfoPath() + " 未能写入，1 项留待重写",
                                      "[收到电视传输文件存储数据至触摸屏（TV_model）]: 56583836"}),
            TakeLog());
  EXPECT_EQ(2u, store_->PendingBasicChanges());
}

// Every replacement reaches the disk before it is renamed into place: the
// side file is flushed at its full length, so a power cut after the rename
// leaves the whole document.
TEST_F(TvInfoItemTest, ReplacementsAreOnTheDiskBeforeTheRename) {
  if (!testing_support::DiskSyncsObserved()) GTEST_SKIP() << "flushes to the disk are observed on Linux only";
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string path;
  };
  const Step steps[] = {
      {"basic item", [this] { Send(TextReport(3, "VX86")); }, store_->BasicInfoPath()},
      {"power-on", [this] { Send(PowerOnReport(90)); }, store_->UseInfoPath()},
      {"refresh",
       [this] {
         tick_ += 60000;
         store_->TickUseTime();
       },
       store_->UseInfoPath()},
      {"identifier, use document", [this] { Send(TextReport(0, "P1")); }, store_->UseInfoPath()},
      {"power-off", [this] { Send(PowerOffReport()); }, store_->UseInfoPath()},
  };
  testing_support::TakeDiskSyncs();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    const auto syncs = testing_support::TakeDiskSyncs();
    ASSERT_FALSE(syncs.empty());
    const std::string side = std::filesystem::weakly_canonical(files::NativePath(s.path) + ".new").string();
    EXPECT_EQ(side, syncs.back().hostPath);
    EXPECT_EQ(static_cast<long long>(ReadBinary(s.path).size()), syncs.back().size);
  }
}

// The files are replaced by writing a side file and renaming it into place.
// When the service stopped between removing the old file and the rename, the
// side file is the latest document and is put in place before the next write.
TEST_F(TvInfoItemTest, InterruptedReplacementIsCompletedByTheNextWrite) {
  const std::string side = store_->UseInfoPath() + ".new";
  WriteBinary(side, UseDocument("    <id>P1</id>\n" + UseRecord("2024.05.06 06:00:00", "")));
  tick_ = 5000;
  Send(PowerOffReport());
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n" + UseRecord("2024.05.06 06:00:00", "2024.05.06 07:08:09"))), Use());
  EXPECT_FALSE(files::Exists(side));

  // A side file left next to an intact document is stale: the document wins.
  WriteBinary(side, UseDocument("    <id>STALE</id>\n"));
  now_.hour = 8;
  Send(PowerOffReport());
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n" + UseRecord("2024.05.06 06:00:00", "2024.05.06 08:08:09"))), Use());
  EXPECT_FALSE(files::Exists(side));
}

// A write that fails (here: a folder where the side file is written, which
// fails like a full disk on both builds) loses nothing the mainboard sent:
// the changes wait, later items for the file add to them, and once the file
// can be written again the next pass of the main loop writes them all, with
// one log line when the writing failed and one when it succeeded again.
TEST_F(TvInfoItemTest, ChangesThatCannotBeWrittenWaitForTheDiskAndAreNotLost) {
  Send(TextReport(3, "MV86"));
  Send(TextReport(0, "P0"));
  const std::string oldUse = Use();
  TakeLog();
  const std::vector<std::string> blockers = {store_->BasicInfoPath() + ".new", store_->UseInfoPath() + ".new"};
  for (const auto& blocker : blockers) ASSERT_TRUE(files::MakeDirectory(blocker).ok());

  tick_ = 10000;
  Send(TextReport(0, "P1"));
  Send(TextReport(4, "OS-1"));
  Send(PowerOnReport(90));
  Send(TextReport(5, "C1"));
  tick_ += 60000;
  store_->TickUseTime();  // a refresh of the off time fails as well
  EXPECT_EQ(Xml(std::string(kDeclaration) + "<tv_basicinfo>\n    <model>MV86</model>\n    <id>P0</id>\n</tv_basicinfo>\n"),
            Basic());
  EXPECT_EQ(oldUse, Use());
  const std::vector<std::string> whileFull = TakeLog();
  for (const auto& path : {store_->BasicInfoPath(), store_->UseInfoPath()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(1, std::count(whileFull.begin(), whileFull.end(),
                            "[电视信息文件写入失败]: " + path + " 未能写入，1 项留待重写"))
        << ::testing::PrintToString(whileFull);
  }
  EXPECT_EQ(3u, store_->PendingBasicChanges());
  EXPECT_EQ(3u, store_->PendingUseChanges()) << "the identifier, the power-on and one off time";

  // Room again: no item comes, the main loop's passes write what waited.
  for (const auto& blocker : blockers) std::filesystem::remove(files::NativePath(blocker));
  tick_ += 1000;
  store_->TickUseTime();
  tick_ += 1000;
  store_->TickUseTime();
  EXPECT_EQ(Xml(std::string(kDeclaration) +
                "<tv_basicinfo>\n    <model>MV86</model>\n    <id>P1</id>\n    <os_version>OS-1</os_version>\n"
                "    <hardware>\n        <cpu>C1</cpu>\n    </hardware>\n</tv_basicinfo>\n"),
            Basic());
  EXPECT_EQ(Xml(UseDocument("    <id>P1</id>\n" + UseRecord("2024.05.06 07:06:39", "2024.05.06 07:08:09"))), Use());
  EXPECT_EQ(oldUse, BackUp()) << "the power-on still keeps the file it replaced";
  EXPECT_TRUE(Hidden(store_->BasicInfoPath()));
  EXPECT_TRUE(Hidden(store_->UseInfoPath()));
  EXPECT_EQ((std::vector<std::string>{"[电视信息文件已补写]: " + store_->BasicInfoPath() + " 已写入待写的 3 项",
                                      "[电视信息文件已补写]: " + store_->UseInfoPath() + " 已写入待写的 3 项"}),
            TakeLog());
  EXPECT_EQ(0u, store_->PendingBasicChanges());
  EXPECT_EQ(0u, store_->PendingUseChanges());
  tick_ += 5000;
  store_->TickUseTime();
  EXPECT_TRUE(TakeLog().empty()) << "nothing waits any more";
}

// The service's own store sits in C:\ProgramData\hardware (simulated PC only:
// on Windows this would be the real machine's folder).
TEST(TvInfoDefaultStoreTest, MainLoopEntryPointsUseProgramDataHardware) {
  if (!testing_support::TestPc::Simulated()) GTEST_SKIP() << "would write into the real ProgramData";
  testing_support::TestPc pc;
  ASSERT_TRUE(files::MakeDirectory("C:\\ProgramData\\hardware").ok());
  hid::TickUseTime();
  hid::HandleTvInfoReport(TextReport(8, "86").data());
  const std::string path = "C:\\ProgramData\\hardware\\TVBasicInfo.xml";
  EXPECT_EQ(path, hid::DefaultTvInfoStore().BasicInfoPath());
  EXPECT_NE(std::string::npos, ReadBinary(path).find("<size>86</size>"));
  EXPECT_TRUE(files::GetAttributes(path).value().hidden);
}

}  // namespace
