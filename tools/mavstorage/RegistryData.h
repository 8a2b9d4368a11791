// Registry values as mavstorage reg reads, shows and writes them: the bytes as stored, their
// type's name, and the conversions between --data text and bytes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace mavstorage {

struct RegistryValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// "REG_SZ" and the other known names; another type as "0x%08x".
std::string RegistryTypeName(DWORD type);
// The type a RegistryTypeName gives back: a known name, or "0x" and eight hex digits.
std::optional<DWORD> ParseTypeName(const std::string& name);
// The types reg set writes: REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY (any case).
std::optional<DWORD> ParseWritableType(const std::string& name);
// The bytes for --data of that type: a string with its NUL, a number as 4 bytes, hex digits
// as bytes. Throws UsageError when the text does not fit the type.
std::vector<BYTE> EncodeRegistryData(DWORD type, const std::string& text);

bool IsStringType(DWORD type);
// A string value's text up to its first NUL (an odd last byte is not a unit and is left out).
std::string StringData(const RegistryValue& value);
// A REG_DWORD's number; none when the value is not exactly 4 bytes.
std::optional<uint32_t> DwordData(const RegistryValue& value);
// Lower-case hex digits, two per byte, nothing between them.
std::string HexData(const std::vector<BYTE>& data);

// The data as reg query shows it: a string's text (escaped), a 4-byte REG_DWORD as
// "0x%08x (%u)", anything else in hex digits.
std::string ValueDataText(const RegistryValue& value);
// The same name, type and bytes.
bool SameValue(const RegistryValue& a, const RegistryValue& b);
bool SameValues(const std::vector<RegistryValue>& a, const std::vector<RegistryValue>& b);

// The bytes of a value (ERROR_SUCCESS) or the registry's code.
LSTATUS ReadRegistryValue(HKEY key, const std::u16string& name, RegistryValue& value);
// The key's values and subkey names, in the registry's order.
LSTATUS ReadRegistryValues(HKEY key, std::vector<RegistryValue>& values);
LSTATUS ReadSubkeyNames(HKEY key, std::vector<std::u16string>& names);

}  // namespace mavstorage
