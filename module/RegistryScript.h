// A registry script as the registrar applies it: the keys and string values below each root,
// with the keywords that decide what unregistration removes.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"

namespace mav::module {

// What a script that cannot be read, or names a replacement that is not there, gives.
inline constexpr HRESULT kScriptSyntaxError = static_cast<HRESULT>(0x80020009u);  // DISP_E_EXCEPTION

// The deepest a script's keys may nest below their root, as deep as registry keys go.
inline constexpr size_t kScriptKeyDepthLimit = 512;

struct ScriptValue {
  std::u16string name;  // empty: the key's default value
  std::u16string text;  // REG_SZ
};

struct ScriptKey {
  enum class Removal {
    Normal,       // deleted on unregistration once nothing but its script content is below it
    NoRemove,     // never deleted; its subkeys are still unregistered
    ForceRemove,  // on registration deleted with its whole subtree, then written again
  };

  std::u16string name;
  Removal removal = Removal::Normal;
  bool hasDefault = false;
  std::u16string defaultText;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> subkeys;
};

// One root block: HKCR, HKCU or HKLM { ... }.
struct ScriptRoot {
  HKEY root = nullptr;
  std::vector<ScriptKey> keys;
};

}  // namespace mav::module
