// A small JSON writer for --json: objects and arrays written in order, with
// commas and string escapes taken care of. Keys and strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelvi::cli {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The key of the next value inside an object.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Number(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The text written so far, followed by a line feed when complete.
  std::string Text() const;

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_in_level_;
  bool after_key_ = false;
};

// `value` as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view value);

}  // namespace trelvi::cli
