// Writes a parsed registry script into the registry, or removes what it wrote.
#pragma once

#include "module/RegistryScript.h"

namespace mav::module {

// Register: each key is opened or created and its values written; a ForceRemove key is
// first deleted with everything below it. Unregister: the script's values are deleted, and
// each key that is not NoRemove is deleted once it has no subkeys left (subkeys that others
// put there keep it); keys that are not there are passed over. Either way the first failure
// stops the run and is returned (HRESULT_FROM_WIN32 of the Reg* code); what was done before
// stays done. perUser applies the HKCR roots to HKEY_CURRENT_USER\Software\Classes.
HRESULT ApplyRegistryScript(const std::vector<ScriptRoot>& roots, bool registering, bool perUser);

}  // namespace mav::module
