#include "RegistryData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Arguments.h"
#include "Command.h"
#include "TextOutput.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

struct TypeName {
  DWORD type;
  const char* name;
};
// Serves both directions: RegistryTypeName looks names up here, and ParseWritableType compares its
// input with those same names.
const TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// Beyond any name the registry keeps; a name that still does not fit is a failure, not a loop.
constexpr size_t kLongestName = 1 << 16;

// The value 0 to 15 of a hex digit in either case, or -1 for another character, which the caller
// must test before combining digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RegistryTypeName(DWORD type) {
  for (const TypeName& entry : kTypeNames)
    if (entry.type == type) return entry.name;
  // "0x", eight digits and the NUL take 11 bytes, so 16 are enough for any DWORD.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(type));
  return text;
}

std::optional<DWORD> ParseTypeName(const std::string& name) {
  for (const TypeName& entry : kTypeNames)
    if (name == entry.name) return entry.type;
  if (name.size() != 10 || name.compare(0, 2, "0x") != 0) return std::nullopt;
  DWORD type = 0;
  for (size_t i = 2; i < name.size(); ++i) {
    const int digit = HexDigit(name[i]);
    if (digit < 0) return std::nullopt;
    type = type * 16 + static_cast<DWORD>(digit);
  }
  // A known type is only ever written by its name.
  return RegistryTypeName(type) == name ? std::optional<DWORD>(type) : std::nullopt;
}

std::optional<DWORD> ParseWritableType(const std::string& name) {
  std::string upper;
  // The cast to unsigned char matters because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Narrower than the name table: REG_MULTI_SZ, REG_QWORD and REG_NONE can be shown but are
  // refused here. "reg_dword" is raised to "REG_DWORD" and matches.
  for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY})
    if (upper == RegistryTypeName(type)) return type;
  return std::nullopt;
}

std::vector<BYTE> EncodeRegistryData(DWORD type, const std::string& text) {
  std::vector<BYTE> bytes;
  if (IsStringType(type)) {
    std::u16string units = mav::platform::Utf8ToUtf16(text);
    bytes.resize((units.size() + 1) * sizeof(char16_t));
    std::memcpy(bytes.data(), units.c_str(), bytes.size());
  } else if (type == REG_DWORD) {
    uint32_t value = static_cast<uint32_t>(ParseUnsigned(text, 0xFFFFFFFFu, "REG_DWORD data"));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
  } else {
    if (text.size() % 2 != 0) throw UsageError("REG_BINARY data must be pairs of hex digits, not '" + text + "'");
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
      int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
      if (high < 0 || low < 0) throw UsageError("REG_BINARY data must be pairs of hex digits, not '" + text + "'");
      bytes.push_back(static_cast<BYTE>(high * 16 + low));
    }
  }
  return bytes;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

std::string StringData(const RegistryValue& value) {
  // The division drops an odd last byte: 5 bytes give 2 units. The bytes are copied into a string
  // of their own because a BYTE buffer should not be read directly as char16_t.
  std::u16string units(value.data.size() / sizeof(char16_t), u'\0');
  if (!units.empty()) std::memcpy(units.data(), value.data.data(), units.size() * sizeof(char16_t));
  // Stored strings need not end in a NUL; without one the whole data is the text.
  units.resize(units.find(u'\0') == std::u16string::npos ? units.size() : units.find(u'\0'));
  return mav::platform::Utf16ToUtf8(units);
}

std::optional<uint32_t> DwordData(const RegistryValue& value) {
  if (value.data.size() != 4) return std::nullopt;
  uint32_t number = 0;
  // Starts at the last byte, the most significant one, and so reverses EncodeRegistryData: 02 01
  // 00 00 gives 258.
  for (int i = 3; i >= 0; --i) number = (number << 8) | value.data[static_cast<size_t>(i)];
  return number;
}

std::string HexData(const std::vector<BYTE>& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : data) {
    // High half first, so the byte 31 becomes "1f" and the result can be given back as REG_BINARY
    // data.
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

std::string ValueDataText(const RegistryValue& value) {
  if (IsStringType(value.type)) return PrintableText(StringData(value));
  if (value.type == REG_DWORD) {
    if (auto number = DwordData(value)) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%08x (%u)", static_cast<unsigned>(*number), static_cast<unsigned>(*number));
      return text;
    }
  }
  return HexData(value.data);
}

bool SameValue(const RegistryValue& a, const RegistryValue& b) {
  return a.name == b.name && a.type == b.type && a.data == b.data;
}

bool SameValues(const std::vector<RegistryValue>& a, const std::vector<RegistryValue>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameValue);
}

LSTATUS ReadRegistryValue(HKEY key, const std::u16string& name, RegistryValue& value) {
  value.name = name;
  DWORD size = 0;
  // Without a buffer the call only reports type and size. Its ERROR_SUCCESS is what starts the
  // loop; another code, such as that for a missing value, skips the loop and is returned.
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  // The value may grow between asking its size and reading it.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    value.data.resize(size);
    DWORD got = size;
    status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.empty() ? nullptr : value.data.data(),
                              &got);
    if (status == ERROR_SUCCESS) {
      // The value may also have shrunk, so the buffer is cut to the bytes really delivered.
      value.data.resize(got);
      return status;
    }
    // With ERROR_MORE_DATA, got holds the size now needed, which the next round allocates. Any
    // other error ends the loop.
    size = got;
  }
  return status;
}

LSTATUS ReadRegistryValues(HKEY key, std::vector<RegistryValue>& values) {
  std::vector<WCHAR> name(256);
  for (DWORD index = 0;;) {
    // Must be set again for every call: it goes in as the buffer's capacity in characters and
    // comes back as the name's length without the NUL.
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status = RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status == ERROR_MORE_DATA && name.size() < kLongestName) {
      // At least doubles, so each retry makes progress: 256, 512 and so on up to kLongestName,
      // where ERROR_MORE_DATA is returned instead. The continue keeps index, so the same value is
      // asked for again.
      name.resize(std::max<size_t>(length + 1, name.size() * 2));
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    RegistryValue value;
    status = ReadRegistryValue(key, std::u16string(name.data(), length), value);
    // A value deleted since it was listed is simply no longer there.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    // Values are appended; the caller's vector is not emptied first, and after a failure it keeps
    // those already read.
    if (status == ERROR_SUCCESS) values.push_back(std::move(value));
    ++index;
  }
}

// Enumerates as ReadRegistryValues does, with the same growing name buffer, and likewise appends
// to the caller's vector.
LSTATUS ReadSubkeyNames(HKEY key, std::vector<std::u16string>& names) {
  std::vector<WCHAR> name(256);
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status == ERROR_MORE_DATA && name.size() < kLongestName) {
      name.resize(std::max<size_t>(length + 1, name.size() * 2));
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    names.emplace_back(name.data(), length);
    ++index;
  }
}

}  // namespace mavstorage
