// A small JSON writer for the --json outputs: objects, arrays, properly escaped strings and
// numbers as numbers, indented two spaces per level so that people can read it too.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mavstorage {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : m_out(out) {}
  // Ends the document with a line break once the outermost value is complete.
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the current object.
  JsonWriter& Key(std::string_view name);

  // UTF-8 text; a byte sequence that is not UTF-8 is written as U+FFFD.
  JsonWriter& String(std::string_view utf8);
  JsonWriter& String(const char16_t* utf16);  // null is the empty string
  JsonWriter& Number(uint64_t value);
  JsonWriter& Number(int64_t value);
  JsonWriter& Number(uint32_t value) { return Number(static_cast<uint64_t>(value)); }
  JsonWriter& Number(int32_t value) { return Number(static_cast<int64_t>(value)); }
  // The shortest text that reads back as the same double; NaN and infinities become null.
  JsonWriter& Number(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();

  struct Level {
    bool isObject;
    bool empty = true;
  };
  std::ostream& m_out;
  std::vector<Level> m_levels;
  bool m_afterKey = false;
  bool m_done = false;
};

}  // namespace mavstorage
