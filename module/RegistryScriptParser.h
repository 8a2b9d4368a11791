// Reads the registrar's script syntax into roots, keys and values:
//   HKCR { [NoRemove|ForceRemove] name [= s 'text'] [{ ... }]   val name = s 'text' }
// Tokens are separated by blanks; a quoted token ('...', '' for a quote) may hold anything.
// Keywords (the roots, NoRemove, ForceRemove, val, s) are matched without case and only
// unquoted, so a quoted 'val' is a key name. Key names hold no backslash. Keys nest at most
// kScriptKeyDepthLimit levels below their root.
#pragma once

#include "module/RegistryScript.h"

namespace mav::module {

// kScriptSyntaxError, with roots left empty, for a script that does not follow the syntax.
HRESULT ParseRegistryScript(const std::u16string& script, std::vector<ScriptRoot>* roots);

}  // namespace mav::module
