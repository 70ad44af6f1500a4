// jsoncpp behind a thin wrapper.
#include "core/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>
#include <mutex>

namespace core {

Json::Value DataMessage(const char* commandType, const char* commandItem) {
  Json::Value message(Json::objectValue);
  message["dataType"] = "data";
  message["commandType"] = commandType;
  message["commandItem"] = commandItem;
  return message;
}

std::string WriteFastJson(const Json::Value& value) {
  try {
    // FastWriter is deprecated in jsoncpp, but its exact text is what the mainboard reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
  } catch (const std::exception&) {
    return "null\n";
  }
}

bool ParseWithCharReader(const char* begin, const char* end, Json::Value& root, std::string& errors) {
  static std::mutex lock;
  static std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::lock_guard<std::mutex> guard(lock);
  try {
    return reader->parse(begin, end, &root, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    return false;
  }
}

bool ParseWithReader(const std::string& text, Json::Value& root, std::string& errors) {
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
    const bool ok = reader.parse(text, root);
    if (!ok) errors = reader.getFormattedErrorMessages();
    return ok;
#pragma GCC diagnostic pop
  } catch (const std::exception& e) {
    errors = e.what();
    return false;
  }
}

std::string StringMember(const Json::Value& object, const char* key) {
  return std::string(StringMemberView(object, key));
}

std::string_view StringMemberView(const Json::Value& object, const char* key) {
  try {
    if (!object.isObject()) return {};
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member == nullptr || !member->isString() || !member->getString(&begin, &end)) return {};
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace core
