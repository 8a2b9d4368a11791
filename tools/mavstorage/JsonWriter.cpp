/*
 * Streams JSON to the output as the calls arrive, without holding the document in memory. A stack
 * of open brackets gives the indentation and tells whether a comma is due. Values and member names
 * alike pass through BeforeValue, which writes the separator, and a key sets a flag that keeps its
 * value on the same line. Callers pair each Begin with its End and follow each key with one value.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>

#include "platform/Utf8.h"
#include "platform/WideString.h"

namespace mavstorage {

JsonWriter::~JsonWriter() {
  if (m_done) m_out << '\n';
}

void JsonWriter::NewLine() {
  m_out << '\n';
  for (size_t i = 0; i < m_levels.size(); ++i) m_out << "  ";
}

// Inside brackets the first element gets just a line break and later ones a comma before it; an
// outermost value gets neither. After a key the separator is already out, so the flag is only
// cleared.
void JsonWriter::BeforeValue() {
  if (m_afterKey) {
    m_afterKey = false;
    return;
  }
  if (!m_levels.empty()) {
    if (!m_levels.back().empty) m_out << ',';
    m_levels.back().empty = false;
    NewLine();
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  m_out << bracket;
  m_levels.push_back({bracket == '{'});
}

void JsonWriter::Close(char bracket) {
  const bool empty = m_levels.back().empty;
  // Popped before the line break, so that the bracket lines up with the line that opened it; an
  // empty pair stays together as {} or []. A level must be open here.
  m_levels.pop_back();
  if (!empty) NewLine();
  m_out << bracket;
  m_done = m_levels.empty();
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  // Written while the flag is still clear, so the name gets the comma and line break; a flag set
  // earlier would be used up by the name itself.
  String(name);
  m_out << ": ";
  m_afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  static const char kHex[] = "0123456789abcdef";
  m_out << '"';
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '"':
        m_out << "\\\"";
        break;
      case '\\':
        m_out << "\\\\";
        break;
      case '\b':
        m_out << "\\b";
        break;
      case '\f':
        m_out << "\\f";
        break;
      case '\n':
        m_out << "\\n";
        break;
      case '\r':
        m_out << "\\r";
        break;
      case '\t':
        m_out << "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          m_out << "\\u00" << kHex[c >> 4] << kHex[c & 0xF];
        } else if (const auto sequence = mav::platform::DecodeUtf8(utf8, i); !sequence.valid) {
          // Only this one byte is passed over, so decoding resumes at the next one and each byte
          // that starts no valid sequence gets its own U+FFFD.
          m_out << "\\ufffd";
        } else {
          m_out.write(utf8.data() + i, static_cast<std::streamsize>(sequence.length));
          i += sequence.length;
          continue;
        }
    }
    ++i;
  }
  m_out << '"';
  m_done = m_levels.empty();
  return *this;
}

JsonWriter& JsonWriter::String(const char16_t* utf16) {
  return String(utf16 ? mav::platform::Utf16ToUtf8(utf16) : std::string());
}

JsonWriter& JsonWriter::Number(uint64_t value) {
  BeforeValue();
  m_out << value;
  m_done = m_levels.empty();
  return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
  BeforeValue();
  m_out << value;
  m_done = m_levels.empty();
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char text[32];
  // The shortest form of a double takes at most 24 characters, so the buffer is large enough;
  // to_chars adds no terminating null, hence the explicit length.
  auto result = std::to_chars(text, text + sizeof text, value);
  m_out.write(text, result.ptr - text);
  m_done = m_levels.empty();
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  m_out << (value ? "true" : "false");
  m_done = m_levels.empty();
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  m_out << "null";
  m_done = m_levels.empty();
  return *this;
}

}  // namespace mavstorage
