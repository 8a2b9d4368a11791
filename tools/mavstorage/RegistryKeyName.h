// Key names as mavstorage reg takes them: a root (HKLM, HKCU, HKCR or the long names,
// any case) and the path below it, "HKLM\SOFTWARE\Corvex\MVSSuite\7.4".
#pragma once

#include <string>

#include "platform/Registry.h"

namespace mavstorage {

struct RegistryKeyName {
  HKEY root;
  std::string rootName;   // the long name: "HKEY_LOCAL_MACHINE"
  std::u16string subKey;  // below the root, without a trailing backslash; empty for the root

  // The full name with the long root name.
  std::string Text() const;
  // This key's child of the given name.
  RegistryKeyName Child(const std::u16string& name) const;
};

// Throws UsageError for an unknown root.
RegistryKeyName ParseRegistryKeyName(const std::string& text);

// A value name as typed: "" and "@" are the key's default value.
std::u16string ParseValueName(const std::string& text);
// A value name as shown: the default value is "(Default)".
std::string ValueNameText(const std::u16string& name);

}  // namespace mavstorage
