#include "components/settings/XmlText.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace mav::settings {

namespace {

bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// A reference at raw[at] ('&'): its code point and length, or a problem.
const char16_t* DecodeReference(std::string_view raw, size_t at, uint32_t& c, size_t& length) {
  size_t end = at + 1;
  while (end < raw.size() && IsNameChar(raw[end])) ++end;
  if (end == raw.size() || raw[end] != ';' || end == at + 1) return u"a '&' that starts no reference (write &amp;)";
  std::string_view name = raw.substr(at + 1, end - at - 1);
  // Counts the '&' and the ';' as well, since the caller skips this many raw bytes: 6 for &#x41;.
  length = end - at + 1;
  if (name == "lt") {
    c = '<';
  } else if (name == "gt") {
    c = '>';
  } else if (name == "amp") {
    c = '&';
  } else if (name == "apos") {
    c = '\'';
  } else if (name == "quot") {
    c = '"';
  } else if (name[0] == '#') {
    bool hex = name.size() > 1 && name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return u"a character reference without digits";
    c = 0;
    for (char d : digits) {
      uint32_t value;
      if (d >= '0' && d <= '9')
        value = static_cast<uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f')
        value = static_cast<uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F')
        value = static_cast<uint32_t>(d - 'A' + 10);
      else
        return u"a character reference with a character that is not a digit";
      c = c * (hex ? 16 : 10) + value;
      // Tested after every digit, so that c cannot overflow however long the reference is, while
      // leading zeros still pass.
      if (c > 0x10FFFF) return u"a character reference to a character that XML does not allow";
    }
    if (!IsXmlChar(c)) return u"a character reference to a character that XML does not allow";
  } else {
    return u"a reference to an entity that is not declared (only lt, gt, amp, apos and quot are known)";
  }
  return nullptr;
}

}  // namespace

XmlTextProblem DecodeXmlText(std::string_view raw, XmlTextKind kind, std::string* decoded) {
  if (decoded) {
    decoded->clear();
    decoded->reserve(raw.size());
  }
  bool markup = kind != XmlTextKind::CData;
  size_t at = 0;
  while (at < raw.size()) {
    char next = raw[at];
    uint32_t c = 0;
    size_t length = 1;
    if (next == '&' && markup) {
      if (const char16_t* problem = DecodeReference(raw, at, c, length)) return {problem, at};
      if (decoded) platform::AppendUtf8(c, *decoded);
      at += length;
      continue;
    }
    if (next == '<' && markup) return {u"a '<' in text (write &lt;)", at};
    if (kind == XmlTextKind::CharacterData && raw.compare(at, 3, "]]>") == 0)
      return {u"\"]]>\" in text (write ]]&gt;)", at};
    if (next == '\r') {
      c = '\n';  // CR LF and a lone CR are both one line end
      if (at + 1 < raw.size() && raw[at + 1] == '\n') length = 2;
    } else {
      const platform::Utf8Sequence sequence = platform::DecodeUtf8(raw, at);
      if (!sequence.valid) return {u"bytes that are not UTF-8", at};
      if (!IsXmlChar(sequence.code)) return {u"a character that XML does not allow", at};
      c = sequence.code;
      length = sequence.length;
    }
    if (decoded) {
      if (kind == XmlTextKind::Attribute && (c == '\t' || c == '\n'))
        *decoded += ' ';
      else if (c == '\n')
        *decoded += '\n';
      else
        decoded->append(raw.substr(at, length));
    }
    at += length;
  }
  return {};
}

}  // namespace mav::settings
