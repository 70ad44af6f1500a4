// The dispatcher: which messages are handled, what reaches the commands, the
// START_MEETING_APP reply, the masked log copy and bad input of every kind.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/parse_comm_data.h"
#include "support/captured_log.h"
#include "support/test_pc.h"

namespace {

using commands::Command;
using commands::CommandRegistry;
using testing_support::CapturedLog;
using testing_support::TestPc;

// Records what it was given; ExecuteWithResult answers `result`.
class RecordingCommand : public Command {
 public:
  // The vector is borrowed, not owned, so it must outlive the command. The result matters only to
  // ExecuteWithResult, since Execute returns nothing.
  explicit RecordingCommand(std::vector<std::string>* calls, bool result = false) : calls_(calls), result_(result) {}
  void Execute(std::string text) override { calls_->push_back("Execute:" + text); }
  bool ExecuteWithResult(std::string text) override {
    // The prefix records which of the two entry points the dispatcher chose, so a test can tell a
    // plain execution from one whose result is wanted.
    calls_->push_back("ExecuteWithResult:" + text);
    return result_;
  }

 private:
  std::vector<std::string>* calls_;
  bool result_;
};

// A registry of recording commands under the given names, and the replies sent.
struct Harness {
  // The commands in the registry keep a pointer to this vector. It is declared before the registry
  // so that it is destroyed after it, and a Harness must stay where it was built, because moving
  // it would leave the commands pointing at the old object.
  std::vector<std::string> calls;
  std::vector<std::string> replies;
  std::unique_ptr<CommandRegistry> registry;

  // The first flag is what the meeting command will answer, the second whether it is registered at
  // all. Together they let a test tell a command that fails from one that does not exist.
  explicit Harness(bool meetingResult = false, bool withMeeting = true) {
    CommandRegistry::Table table;
    table.emplace("UPDATE_HARDWARE_INTERVAL", std::make_unique<RecordingCommand>(&calls));
    table.emplace("CLEAR_SYSTEM_FILE", std::make_unique<RecordingCommand>(&calls));
    if (withMeeting) table.emplace("START_MEETING_APP", std::make_unique<RecordingCommand>(&calls, meetingResult));
    registry = std::make_unique<CommandRegistry>(std::move(table));
  }

  // Replies are collected in the order sent, on the calling thread, so a test can look at them as
  // soon as this returns.
  bool Dispatch(const std::string& text) {
    return serial::DispatchCommData(text.c_str(), static_cast<std::int32_t>(text.size()), *registry,
                                    [this](std::string reply) { replies.push_back(std::move(reply)); });
  }
};

class ParseCommDataTest : public ::testing::Test {
 protected:
  TestPc pc;
  CapturedLog log;
};

// The result tells whether the message type was recognised, not whether a command ran. An
// unregistered item under pcControl therefore gives true with no calls, while a registered item
// under an unknown type gives false.
TEST_F(ParseCommDataTest, MessagesAreHandledByTypeAndItem) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::vector<std::string> calls;
  };
  // A missing commandText or one that is not a string reaches the command as empty text: the
  // number 42 arrives as "Execute:" and not "Execute:42". A broken message keeps the members read
  // before the error, so the order of members decides the result. The row with 50000 open brackets
  // is handled because its type comes first, and the one with 100000 brackets at the root is
  // refused without using up the stack.
  const Case cases[] = {
      {"registered command", R"({"commandType":"pcControl","commandItem":"UPDATE_HARDWARE_INTERVAL","commandText":"60"})",
       true, {"Execute:60"}},
      {"registered command without text", R"({"commandType":"pcControl","commandItem":"CLEAR_SYSTEM_FILE"})", true,
       {"Execute:"}},
      {"text that is a number", R"({"commandType":"pcControl","commandItem":"CLEAR_SYSTEM_FILE","commandText":42})",
       true, {"Execute:"}},
      {"text that is an object", R"({"commandType":"pcControl","commandItem":"CLEAR_SYSTEM_FILE","commandText":{"a":1}})",
       true, {"Execute:"}},
      {"unregistered command", R"({"commandType":"pcControl","commandItem":"DISABLE_WIFI"})", true, {}},
      {"update order is not carried out here", R"({"commandType":"pcControl","commandItem":"AUTO_UPDATE","password":"p"})",
       true, {}},
      {"pcControl START_MEETING_APP runs Execute",
       R"({"commandType":"pcControl","commandItem":"START_MEETING_APP","commandText":"FEISHU"})", true,
       {"Execute:FEISHU"}},
      {"item of the wrong type", R"({"commandType":"pcControl","commandItem":["CLEAR_SYSTEM_FILE"]})", true, {}},
      {"item compared exactly", R"({"commandType":"pcControl","commandItem":"clear_system_file"})", true, {}},
      {"item with a trailing blank", R"({"commandType":"pcControl","commandItem":"CLEAR_SYSTEM_FILE "})", true, {}},
      {"handshake answer", R"({"commandType":"AppReply"})", true, {}},
      {"handshake answer, any item", R"({"commandType":"AppReply","commandItem":7})", true, {}},
      {"other Android order", R"({"commandType":"AndroidCMD","commandItem":"SOMETHING"})", true, {}},
      {"no type", R"({"commandItem":"DISABLE_WIFI"})", false, {}},
      {"unknown type", R"({"commandType":"TvToAppResult","commandItem":"CLEAR_SYSTEM_FILE"})", false, {}},
      {"type compared exactly", R"({"commandType":"PcControl","commandItem":"CLEAR_SYSTEM_FILE"})", false, {}},
      {"type of the wrong type", R"({"commandType":1,"commandItem":"CLEAR_SYSTEM_FILE"})", false, {}},
      {"type null", R"({"commandType":null})", false, {}},
      {"array root", R"([{"commandType":"AppReply"}])", false, {}},
      {"string root", R"("AppReply")", false, {}},
      {"number root", "12345", false, {}},
      {"empty text", "", false, {}},
      {"not JSON", "hello mainboard", false, {}},
      {"members before a syntax error still count", R"({"commandType":"AppReply", oops)", true, {}},
      {"syntax error before the type", R"({"commandItem":, "commandType":"AppReply"})", false, {}},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, {}},
      {"deep nesting inside an object", R"({"commandType":"pcControl","x":)" + std::string(50000, '['), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each row keeps the calls of one message out of the comparison for the
    // next.
    Harness h;
    EXPECT_EQ(c.result, h.Dispatch(c.text));
    EXPECT_EQ(c.calls, h.calls);
    // No row asks for the meeting list or starts a meeting application through AndroidCMD, the two
    // orders that are answered in these tests, so a reply here would be one too many.
    EXPECT_TRUE(h.replies.empty());
  }
}

// The dispatcher answers this order itself: the harness registers no command named
// CHECK_MEETING_APP, and the recorded calls stay empty. With nothing installed the list is null
// rather than an empty array, and the reply ends in a newline.
TEST_F(ParseCommDataTest, MeetingListIsAnsweredWithTheInstalledApplications) {
  Harness h;
  // A fresh machine has none of them.
  EXPECT_TRUE(h.Dispatch(R"({"commandType":"AndroidCMD","commandItem":"CHECK_MEETING_APP"})"));
  ASSERT_EQ(1u, h.replies.size());
  EXPECT_EQ("{\"commandItem\":\"CHECK_MEETING_APP\",\"commandType\":\"AndroidCMD\",\"dataType\":\"data\",\"list\":null}\n",
            h.replies[0]);
  EXPECT_TRUE(h.calls.empty());
}

TEST_F(ParseCommDataTest, StartLineShowsLengthAndTextAndAppReplyIsLogged) {
  Harness h;
  const std::string text = R"({"commandType":"AppReply"})";
  ASSERT_TRUE(h.Dispatch(text));
  // The length is the one passed in, 26 for this text. Comparing the whole list also proves that
  // no further line is written.
  EXPECT_EQ((std::vector<std::string>{"ParseCommData start : 26, " + text, "HandShakeSuccess 握手成功！"}),
            log.Messages());
}

TEST_F(ParseCommDataTest, TextIsReadUpToItsTerminatingZero) {
  Harness h;
  // The size passed on is 34: 26 bytes of JSON, the zero byte and seven bytes of garbage. Parsing
  // all 34 would meet text after the end of the object.
  const std::string text = std::string(R"({"commandType":"AppReply"})") + '\0' + "garbage";
  // Neither message in this test asks for an answer, so no reply callback is needed.
  EXPECT_TRUE(serial::DispatchCommData(text.c_str(), static_cast<std::int32_t>(text.size()), *h.registry, nullptr));
  const std::string cut = std::string(R"({"commandType":"pcControl","commandItem":"CLEAR_SYSTEM_FILE"})") + '\0' + "}";
  EXPECT_TRUE(serial::DispatchCommData(cut.c_str(), static_cast<std::int32_t>(cut.size()), *h.registry, nullptr));
  // There is one entry for two messages, because AppReply is handled without running a command.
  EXPECT_EQ(std::vector<std::string>{"Execute:"}, h.calls);
}

// Under AndroidCMD this item goes through ExecuteWithResult, whereas pcControl runs the same
// command through Execute and sends no reply. The answer is built anew rather than echoed: its
// members come in alphabetical order whatever the order received, and the dataType of the second
// row is left out.
TEST_F(ParseCommDataTest, StartMeetingAppIsAnsweredWithItsResult) {
  struct Case {
    const char* name;
    bool registered;
    bool commandSays;
    std::string text;
    std::string reply;
  };
  // In the row without a meeting command the flag commandSays is true but has no effect, since
  // nobody is there to answer it, and the reply says failed. A commandText that is not a string is
  // returned as empty text.
  const Case cases[] = {
      {"start fails", true, false, R"({"commandType":"AndroidCMD","commandItem":"START_MEETING_APP","commandText":"x"})",
       "{\"commandItem\":\"START_MEETING_APP\",\"commandResult\":\"failed\",\"commandText\":\"x\","
       "\"commandType\":\"AndroidCMD\"}\n"},
      {"start succeeds", true, true,
       R"({"commandText":"FEISHU","commandItem":"START_MEETING_APP","commandType":"AndroidCMD","dataType":"data"})",
       "{\"commandItem\":\"START_MEETING_APP\",\"commandResult\":\"success\",\"commandText\":\"FEISHU\","
       "\"commandType\":\"AndroidCMD\"}\n"},
      {"no meeting command", false, true,
       R"({"commandType":"AndroidCMD","commandItem":"START_MEETING_APP","commandText":"DING_TALK"})",
       "{\"commandItem\":\"START_MEETING_APP\",\"commandResult\":\"failed\",\"commandText\":\"DING_TALK\","
       "\"commandType\":\"AndroidCMD\"}\n"},
      {"text that is a number", true, true,
       R"({"commandType":"AndroidCMD","commandItem":"START_MEETING_APP","commandText":5})",
       "{\"commandItem\":\"START_MEETING_APP\",\"commandResult\":\"success\",\"commandText\":\"\","
       "\"commandType\":\"AndroidCMD\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    Harness h(c.commandSays, c.registered);
    EXPECT_TRUE(h.Dispatch(c.text));
    ASSERT_EQ(std::vector<std::string>{c.reply}, h.replies);
    // The reply is logged complete with its closing newline, so the text searched for includes it.
    EXPECT_TRUE(log.Contains("回复执行会议软件结果 " + c.reply));
    if (c.registered) {
      ASSERT_EQ(1u, h.calls.size());
      // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
      // that the entry starts with this prefix.
      EXPECT_EQ(0u, h.calls[0].rfind("ExecuteWithResult:", 0));
    }
  }
}

TEST_F(ParseCommDataTest, PasswordNeverReachesTheLog) {
  const std::string secret = "S3cr3t-Pa55";
  // Each text gives its commandType ahead of any syntax error, so all of them are handled, even
  // the broken ones. That matters because the start line is written for broken texts too, and the
  // value must be hidden there although the parser never delivers the member.
  const std::string texts[] = {
      R"({"commandType":"pcControl","commandItem":"AUTO_UPDATE","userName":"u","password":")" + secret + R"("})",
      R"({"password" : ")" + secret + R"(", "commandType":"pcControl"})",
      R"({"commandType":"pcControl","pass\u0077ord":")" + secret + R"("})",
      R"({"commandType":"pcControl","password":")" + secret + R"(\"x"})",
      // A comment between key and colon hides the member from a text search.
      R"({"commandType":"pcControl","password"/* set */:")" + secret + R"("})",
      R"({"commandType":"pcControl","password": /* set */ ")" + secret + R"("})",
      "{\"commandType\":\"pcControl\",\"password\": // set\n \"" + secret + "\"}",
      // Values of every JSON type go whole, with whatever they hold.
      R"({"commandType":"pcControl","password":{"user":"u","key":")" + secret + R"("}})",
      R"({"commandType":"pcControl","password":["first",")" + secret + R"("]})",
      R"({"commandType":"pcControl","password":{"a":"},]","b":[{"c":")" + secret + R"("}]}})",
      R"({"commandType":"pcControl","password":[1, /* ] */ ")" + secret + R"("]})",
      R"({"commandType":"pcControl","x":{"pass\u0077ord":{"k":1,"v":")" + secret + R"("}}})",
      // A syntax error: members read before it still count, and the escaped
      // key behind it is no member, yet the text must not show what follows it.
      R"({"commandType":"pcControl", oops "pass\u0077ord":")" + secret + R"("})",
      R"({"commandType":"pcControl","pass\u0077ord":")" + secret + R"(" oops})",
      R"({"commandType":"pcControl","\u0070assword":[")" + secret + R"(",)",
      R"({"commandType":"pcControl","pass\u007":")" + secret + R"("})",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    log.Clear();
    Harness h;
    EXPECT_TRUE(h.Dispatch(t));
    auto lines = log.Messages();
    ASSERT_FALSE(lines.empty());
    // The length shown is that of the text received, not of the masked copy. In the first text the
    // eleven characters of the value become six asterisks, so the logged text is five characters
    // shorter than the number says.
    EXPECT_EQ(0u, lines[0].rfind("ParseCommData start : " + std::to_string(t.size()) + ", ", 0));
    // Without this check, a log line that simply dropped the text would pass as well.
    EXPECT_NE(std::string::npos, lines[0].find("******"));
    for (const auto& l : lines) EXPECT_EQ(std::string::npos, l.find(secret)) << l;
  }
}

// Whole outputs are compared, so everything outside the value has to survive unchanged, including
// blanks, comments and the escaped spelling of a key.
TEST(MaskPasswordTest, OnlyThePasswordValueIsReplaced) {
  struct Case {
    std::string text;
    std::string masked;
  };
  // The mask is a quoted string whatever the value was, so 12345 becomes "******". A string cut
  // off before its closing quote stays without one, while a value that is missing altogether gets
  // the complete quoted mask. For objects and arrays the end is found by matching brackets, and
  // those inside strings or comments do not count. Keys are compared after their escapes are
  // resolved and with exact case, so passwords and Password are kept, as is the word password
  // where it stands as a value.
  const Case cases[] = {
      {R"({"password":"abc","user":"u"})", R"({"password":"******","user":"u"})"},
      {R"({"password" :  "a\"b\\","x":1})", R"({"password" :  "******","x":1})"},
      {R"({"password":12345})", R"({"password":"******"})"},
      {R"({"password":"abc)", R"({"password":"******)"},
      {R"({"a":"password","b":"password"})", R"({"a":"password","b":"password"})"},
      {R"({"password":"x","password":"y"})", R"({"password":"******","password":"******"})"},
      {R"({"commandType":"AppReply"})", R"({"commandType":"AppReply"})"},
      {R"({"password":)", R"({"password":"******")"},
      {R"({"password" /* a */ : /* b */ "abc"})", R"({"password" /* a */ : /* b */ "******"})"},
      {"{\"password\": // b\n\"abc\"}", "{\"password\": // b\n\"******\"}"},
      {R"({"password": /* open)", R"({"password": /* open"******")"},
      {R"({"password":{"a":1,"b":"x"},"user":"u"})", R"({"password":"******","user":"u"})"},
      {R"({"password":[1,2,[3,"]"]],"user":"u"})", R"({"password":"******","user":"u"})"},
      {R"({"password":{"s":"}{][\"}","n":{"m":[{}]}},"z":0})", R"({"password":"******","z":0})"},
      {R"({"password":{"a":1 /* } */,"b":2}})", R"({"password":"******"})"},
      {R"({"password":{"a":[1,)", R"({"password":"******")"},
      {R"({"password":true,"x":1})", R"({"password":"******","x":1})"},
      {R"({"pass\u0077ord":"abc"})", R"({"pass\u0077ord":"******"})"},
      {R"({"\u0070\u0061ssword":{"k":"v,w"},"x":1})", R"({"\u0070\u0061ssword":"******","x":1})"},
      {R"({"x":{"y":[{"password":{"deep":"v"}}]},"z":2})", R"({"x":{"y":[{"password":"******"}]},"z":2})"},
      {R"({"a":"\"password\":\"no\""})", R"({"a":"\"password\":\"no\""})"},
      {R"({"passwords":"keep","Password":"keep"})", R"({"passwords":"keep","Password":"keep"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.masked, serial::MaskPassword(c.text));
  }
}

TEST_F(ParseCommDataTest, VeryLongTextsReachTheCommandWhole) {
  Harness h;
  // The message comes to 60078 bytes with its envelope, which is still below 65535, the largest
  // length that four hex digits can express.
  const std::string longText(60000, 'L');
  const std::string message =
      R"({"commandType":"pcControl","commandItem":"CLEAR_SYSTEM_FILE","commandText":")" + longText + R"("})";
  EXPECT_TRUE(h.Dispatch(message));
  ASSERT_EQ(1u, h.calls.size());
  EXPECT_EQ("Execute:" + longText, h.calls[0]);
}

TEST_F(ParseCommDataTest, ServiceDispatcherUsesTheProcessRegistry) {
  // Through the service's own entry point: an unregistered order is handled
  // with nothing done and no reply (the link has no port, so a reply would be
  // dropped anyway); a registered one reaches the process's command, whose
  // lines show it ran (an unknown application key starts nothing).
  const std::string unregistered = R"({"commandType":"pcControl","commandItem":"DISABLE_BLUETOOTH"})";
  const std::string meeting = R"({"commandType":"pcControl","commandItem":"START_MEETING_APP","commandText":"NONE"})";
  EXPECT_TRUE(serial::ParseCommData(unregistered.c_str(), static_cast<std::int32_t>(unregistered.size())));
  EXPECT_TRUE(serial::ParseCommData(meeting.c_str(), static_cast<std::int32_t>(meeting.size())));
  // An empty array is valid JSON but not an object, so it is refused; its start line is written
  // all the same.
  EXPECT_FALSE(serial::ParseCommData("[]", 2));
  const std::vector<std::string> expected{
      "ParseCommData start : " + std::to_string(unregistered.size()) + ", " + unregistered,
      "ParseCommData start : " + std::to_string(meeting.size()) + ", " + meeting,
      "Execute meeting app:NONE",
      "index error:-1",
      "ParseCommData start : 2, []",
  };
  // The comparison is exact, so the unregistered order may leave its start line and nothing else,
  // and the meeting order must add its two lines before the third message begins.
  EXPECT_EQ(expected, log.Messages());
}

}  // namespace
