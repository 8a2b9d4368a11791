// The registrar: runs a registry script in register or unregister mode after putting in its
// replacements (%NAME%, the name matched without case; %% is a percent sign).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "module/RegistryScript.h"

namespace mav::module {

class CMavRegistrar {
 public:
  // Adds a replacement, or changes the value of one of the same name.
  void AddReplacement(const WCHAR* name, const WCHAR* value);
  // With per-user registration the scripts' HKCR roots go to HKEY_CURRENT_USER\Software\Classes.
  void SetPerUser(bool perUser) { m_perUser = perUser; }

  // kScriptSyntaxError for a malformed script or a replacement that is not there (nothing is
  // written then); otherwise the run's result (ApplyRegistryScript).
  HRESULT RegisterScript(const WCHAR* script) const { return Run(script, true); }
  HRESULT UnregisterScript(const WCHAR* script) const { return Run(script, false); }

  // The script with its replacements put in.
  HRESULT Expand(const WCHAR* script, std::u16string* expanded) const;

 private:
  HRESULT Run(const WCHAR* script, bool registering) const;

  std::vector<std::pair<std::u16string, std::u16string>> m_replacements;
  bool m_perUser = false;
};

}  // namespace mav::module
