// The one place jsoncpp parses and writes texts. Its exceptions never leave
// these functions. Called from any thread.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace core {

// A message the PC sends: an object with "dataType" "data" and the given
// "commandType" and "commandItem"; the caller adds the body.
Json::Value DataMessage(const char* commandType, const char* commandItem);

// Json::FastWriter's text: compact, members in ascending byte order of their
// keys, characters outside printable ASCII as \u escapes, one final line feed.
std::string WriteFastJson(const Json::Value& value);

// Parses [begin, end) with one Json::CharReader made once from a
// Json::CharReaderBuilder with default settings (calls are serialised).
// False on a syntax error, with jsoncpp's error text in `errors`.
bool ParseWithCharReader(const char* begin, const char* end, Json::Value& root, std::string& errors);

// Parses a text with Json::Reader in its default settings (comments allowed,
// any value as root), as the monitored-application file is read. False on a
// syntax error, with the reader's formatted messages in `errors`.
bool ParseWithReader(const std::string& text, Json::Value& root, std::string& errors);

// The member `key` of an object when it is a string; "" when the value is not
// an object, the member is missing or it is not a string.
std::string StringMember(const Json::Value& object, const char* key);

// The same text without a copy; it stays valid while `object` is unchanged.
std::string_view StringMemberView(const Json::Value& object, const char* key);

}  // namespace core
