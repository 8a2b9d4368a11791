/*
 * Parses a whole text by recursive descent and answers typed questions about the resulting tree.
 * Parse makes a short-lived reader whose single offset moves forward through the text; Value looks
 * at one character to choose a branch, and Object and Array call it again for what they contain.
 * The first fault throws with the current offset, so a caller gets a complete tree or none.
 * Afterwards the accessors check the kind before handing out a value, and the lookups by index or
 * name throw rather than return a default.
 */
#include "Json.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace mav::test {

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : m_text(text) {}

  Json Document() {
    // The order matters: Value skips blanks only before itself, so trailing ones are skipped here
    // before the end is tested. Thus "1 " passes and "1 2" fails at offset 2.
    Json value = Value();
    Blank();
    if (m_at != m_text.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("not JSON at offset " + std::to_string(m_at) + ": " + what);
  }
  void Blank() {
    while (m_at < m_text.size() &&
           (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
      ++m_at;
  }
  // Gives '\0' at the end of the text, so callers can compare without a bounds check; no JSON
  // token starts with that character, so truncated input ends in a failure.
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'");
    ++m_at;
  }
  void Word(const char* word) {
    for (const char* p = word; *p; ++p) Expect(*p);
  }

  Json Value() {
    Blank();
    Json value;
    switch (Peek()) {
      case '{':
        Object(value);
        break;
      case '[':
        Array(value);
        break;
      case '"':
        value.m_kind = Json::Kind::String;
        value.m_text = String();
        break;
      case 't':
        Word("true");
        value.m_kind = Json::Kind::Bool;
        value.m_bool = true;
        break;
      case 'f':
        Word("false");
        value.m_kind = Json::Kind::Bool;
        // m_bool is already false in a new Json, so only the kind is set; null likewise needs
        // nothing, as Null is the default kind.
        break;
      case 'n':
        Word("null");
        break;
      default:
        // Anything unrecognised lands here, including empty text and the ']' after a trailing
        // comma, and Number rejects it with "a value was expected".
        Number(value);
    }
    return value;
  }

  void Object(Json& value) {
    value.m_kind = Json::Kind::Object;
    Expect('{');
    Blank();
    if (Peek() == '}') {
      ++m_at;
      return;
    }
    for (;;) {
      // After a comma the loop comes back here and String insists on a quote, which is what
      // refuses {"a":1,}.
      Blank();
      std::string name = String();
      for (const auto& member : value.m_members)
        if (member.first == name) Fail("member \"" + name + "\" given twice");
      Blank();
      Expect(':');
      value.m_members.emplace_back(name, Value());
      Blank();
      if (Peek() == ',') {
        ++m_at;
        continue;
      }
      Expect('}');
      return;
    }
  }

  void Array(Json& value) {
    value.m_kind = Json::Kind::Array;
    Expect('[');
    Blank();
    if (Peek() == ']') {
      ++m_at;
      return;
    }
    for (;;) {
      value.m_items.push_back(Value());
      Blank();
      if (Peek() == ',') {
        ++m_at;
        continue;
      }
      Expect(']');
      return;
    }
  }

  unsigned Hex4() {
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = Peek();
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) Fail("a \\u escape needs four hex digits");
      unit = unit * 16 + static_cast<unsigned>(digit);
      ++m_at;
    }
    return unit;
  }

  // Writes one code point as one to four bytes, the lead byte taking the top bits and each later
  // byte six more. For 0xE9, 0xC0 | 3 and 0x80 | 0x29 give C3 A9. Surrogates must be combined or
  // refused before the call, as nothing here tests for them.
  static void AppendUtf8(std::string& out, unsigned point) {
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (m_at >= m_text.size()) Fail("a string without its closing quote");
      // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
      // negative and fail the control character test below.
      unsigned char c = static_cast<unsigned char>(m_text[m_at]);
      if (c == '"') {
        ++m_at;
        return out;
      }
      if (c < 0x20) Fail("a control character inside a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++m_at;
        continue;
      }
      ++m_at;
      char escape = Peek();
      ++m_at;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned point = Hex4();
          if (point >= 0xD800 && point <= 0xDBFF) {
            Expect('\\');
            Expect('u');
            unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a high surrogate without its low one");
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          } else if (point >= 0xDC00 && point <= 0xDFFF) {
            Fail("a low surrogate alone");
          }
          AppendUtf8(out, point);
          break;
        }
        default:
          // Steps back so the reported offset is that of the bad escape character, or the end of
          // the text when it stops after the backslash.
          --m_at;
          Fail("an unknown escape");
      }
    }
  }

  void Number(Json& value) {
    const size_t start = m_at;
    auto digits = [&] {
      size_t first = m_at;
      while (Peek() >= '0' && Peek() <= '9') ++m_at;
      return m_at - first;
    };
    if (Peek() == '-') ++m_at;
    // A leading zero must stand alone: for "01" the number ends after the 0, and the 1 is left for
    // the caller to reject.
    if (Peek() == '0') {
      ++m_at;
    } else if (digits() == 0) {
      Fail("a value was expected");
    }
    if (Peek() == '.') {
      ++m_at;
      if (digits() == 0) Fail("digits after the decimal point");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_at;
      if (Peek() == '+' || Peek() == '-') ++m_at;
      if (digits() == 0) Fail("digits in the exponent");
    }
    value.m_kind = Json::Kind::Number;
    // The digits are kept as written and converted only on request, so a large 64-bit integer
    // isn't rounded through a double.
    value.m_text = m_text.substr(start, m_at - start);
  }

  // A reference, not a copy: the text must outlive the reader, which holds in Parse because the
  // reader is a temporary there.
  const std::string& m_text;
  size_t m_at = 0;
};

Json Json::Parse(const std::string& text) { return JsonReader(text).Document(); }

namespace {
[[noreturn]] void WrongKind(const char* wanted) {
  throw std::runtime_error(std::string("JSON value is not ") + wanted);
}
}  // namespace

bool Json::AsBool() const {
  if (m_kind != Kind::Bool) WrongKind("a boolean");
  return m_bool;
}

double Json::AsDouble() const {
  if (m_kind != Kind::Number) WrongKind("a number");
  return std::strtod(m_text.c_str(), nullptr);
}

uint64_t Json::AsUInt64() const {
  // The minus sign is refused up front because strtoull would accept it and wrap, turning -1 into
  // 18446744073709551615. "-0" is refused too.
  if (m_kind != Kind::Number || m_text.find_first_of("-.eE") != std::string::npos) WrongKind("a whole number");
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would otherwise condemn
  // a good number.
  errno = 0;
  uint64_t value = std::strtoull(m_text.c_str(), nullptr, 10);
  if (errno == ERANGE) WrongKind("a number that fits 64 bits");
  return value;
}

int64_t Json::AsInt64() const {
  if (m_kind != Kind::Number || m_text.find_first_of(".eE") != std::string::npos) WrongKind("a whole number");
  errno = 0;
  int64_t value = std::strtoll(m_text.c_str(), nullptr, 10);
  if (errno == ERANGE) WrongKind("a number that fits 64 bits");
  return value;
}

const std::string& Json::AsString() const {
  if (m_kind != Kind::String) WrongKind("a string");
  return m_text;
}

const std::vector<Json>& Json::AsArray() const {
  if (m_kind != Kind::Array) WrongKind("an array");
  return m_items;
}

const Json& Json::operator[](size_t index) const {
  const auto& items = AsArray();
  if (index >= items.size()) throw std::runtime_error("JSON array has no item " + std::to_string(index));
  return items[index];
}

const std::vector<std::pair<std::string, Json>>& Json::Members() const {
  if (m_kind != Kind::Object) WrongKind("an object");
  return m_members;
}

// Asking a value that isn't an object throws, through Members, rather than answering false.
bool Json::Has(const std::string& name) const {
  for (const auto& member : Members())
    if (member.first == name) return true;
  return false;
}

const Json& Json::operator[](const std::string& name) const {
  for (const auto& member : Members())
    if (member.first == name) return member.second;
  throw std::runtime_error("JSON object has no member \"" + name + "\"");
}

std::vector<std::string> Json::Keys() const {
  std::vector<std::string> keys;
  for (const auto& member : Members()) keys.push_back(member.first);
  return keys;
}

}  // namespace mav::test
