// What the registry's tests share: writing a number through any handle (the predefined keys
// and bad handles included), whether a key is there, and the names an enumeration gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/RegKey.h"
#include "platform/Registry.h"

namespace mav::test {

inline LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

inline bool Exists(HKEY parent, const std::u16string& path) {
  CRegKey key;
  return key.Open(parent, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The names from index 0 until ERROR_NO_MORE_ITEMS; any other answer fails the test.
template <class Enumerate>
std::vector<std::u16string> EnumeratedNames(Enumerate enumerate) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD length = 256;
    LSTATUS status = enumerate(i, name, &length);
    if (status == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(status, ERROR_SUCCESS);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

inline std::vector<std::u16string> Subkeys(HKEY key) {
  return EnumeratedNames([key](DWORD index, char16_t* name, DWORD* length) {
    return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

inline std::vector<std::u16string> ValueNames(HKEY key) {
  return EnumeratedNames([key](DWORD index, char16_t* name, DWORD* length) {
    return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace mav::test
