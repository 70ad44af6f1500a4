// The jsoncpp wrapper: the exact text form and parsing that never throws.
#include <gtest/gtest.h>

#include "core/json_text.h"

namespace {

// Checks the helpers that write JSON as one line, parse it with a success flag and an error text,
// and fetch string members by name. The writer is compared by its whole text, so a change in key
// order, spacing or the final line feed fails here.
TEST(JsonTextTest, FastWriterFormSortsKeysAndEndsWithALineFeed) {
  Json::Value v;
  v["dataType"] = "data";
  v["commandType"] = "PcToAppRequest";
  v["commandItem"] = "HANDSHAKE";
  v["com"] = "COM3";
  const std::string text = core::WriteFastJson(v);
  EXPECT_EQ("{\"com\":\"COM3\",\"commandItem\":\"HANDSHAKE\",\"commandType\":\"PcToAppRequest\",\"dataType\":\"data\"}\n",
            text);
  // The count includes the line feed.
  EXPECT_EQ(90u, text.size());
  Json::Value s;
  s["d"] = "\xE4\xB8\xAD";  // a UTF-8 character becomes a \u escape
  EXPECT_EQ("{\"d\":\"\\u4e2d\"}\n", core::WriteFastJson(s));
}

TEST(JsonTextTest, ParsersReportBadInputWithoutThrowing) {
  struct Case {
    // A std::string, so that a row can hold a single zero byte.
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{\"a\":1}", true}, {"[1,2]", true},   {"\"s\"", true},       {"12", true},
      {"{", false},        {"", false},       {"{\"a\":}", false},   {std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json::Value root;
    std::string errors;
    // The end pointer sets the length, not a terminator. Bare strings and numbers are accepted as
    // whole documents.
    EXPECT_EQ(c.ok, core::ParseWithCharReader(c.text.data(), c.text.data() + c.text.size(), root, errors));
    if (!c.ok) {
      EXPECT_FALSE(errors.empty());
    }
  }
}

TEST(JsonTextTest, StringMembersOfAnyShape) {
  Json::Value root;
  std::string errors;
  const std::string text = R"({"s":"x","n":5,"o":{},"nul":null})";
  ASSERT_TRUE(core::ParseWithCharReader(text.data(), text.data() + text.size(), root, errors));
  EXPECT_EQ("x", core::StringMember(root, "s"));
  // Numbers are not converted: whatever is not a string reads as "".
  EXPECT_EQ("", core::StringMember(root, "n"));
  EXPECT_EQ("", core::StringMember(root, "o"));
  EXPECT_EQ("", core::StringMember(root, "nul"));
  EXPECT_EQ("", core::StringMember(root, "missing"));
  // A root that is not an object also gives "", where jsoncpp's own lookup by name would fail.
  EXPECT_EQ("", core::StringMember(Json::Value(7), "s"));
  EXPECT_EQ("", core::StringMember(Json::Value(Json::arrayValue), "s"));
}

}  // namespace
