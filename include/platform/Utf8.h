// The one UTF-8 codec: a code point's bytes, and the code point of the sequence at a byte.
// Only the shortest form of a Unicode scalar value decodes; every other byte is one invalid
// byte, so that each caller chooses what an invalid byte becomes (U+FFFD, an escape, an error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mav::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Calls put(char) for each byte of the UTF-8 form of code, a Unicode scalar value.
template <class Put>
void EncodeUtf8(char32_t code, Put put) {
  if (code < 0x80) {
    put(static_cast<char>(code));
  } else if (code < 0x800) {
    put(static_cast<char>(0xC0 | (code >> 6)));
    put(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    put(static_cast<char>(0xE0 | (code >> 12)));
    put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    put(static_cast<char>(0xF0 | (code >> 18)));
    put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    put(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

inline void AppendUtf8(char32_t code, std::string& out) {
  EncodeUtf8(code, [&](char c) { out += c; });
}

// What starts at one byte: a valid sequence, or one invalid byte (code U+FFFD, length 1).
struct Utf8Sequence {
  char32_t code;
  size_t length;
  bool valid;
};

// The sequence starting at text[at]; at is below text.size().
inline Utf8Sequence DecodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const Utf8Sequence invalid{kReplacementCharacter, 1, false};
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  char32_t code;
  size_t length;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    code = lead & 0x1F;
    length = 2;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    code = lead & 0x0F;
    length = 3;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    code = lead & 0x07;
    length = 4;
    minimum = 0x10000;
  } else {
    return invalid;
  }
  if (text.size() - at < length) return invalid;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return invalid;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return invalid;
  return {code, length, true};
}

}  // namespace mav::platform
