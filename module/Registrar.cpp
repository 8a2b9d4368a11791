/*
 * Turns a script text into registry changes in three steps: the replacements are put in, the
 * result is parsed whole, and the parsed roots are applied. A failure in either of the first two
 * steps ends the run before the registry is touched.
 */
#include "module/Registrar.h"

#include "module/RegistryScriptParser.h"
#include "module/RegistryScriptRunner.h"
#include "platform/WideString.h"

namespace mav::module {

void CMavRegistrar::AddReplacement(const WCHAR* name, const WCHAR* value) {
  // Looking for the name first keeps names unique without regard to case, so Expand finds at most
  // one match.
  for (auto& [known, text] : m_replacements) {
    if (platform::CompareNoCase(known.c_str(), name) == 0) {
      text = value;
      return;
    }
  }
  m_replacements.emplace_back(name, value);
}

HRESULT CMavRegistrar::Expand(const WCHAR* script, std::u16string* expanded) const {
  if (!script) return E_POINTER;
  std::u16string out;
  for (const WCHAR* at = script; *at; ++at) {
    if (*at != u'%') {
      out += *at;
      continue;
    }
    const WCHAR* close = at + 1;
    while (*close && *close != u'%') ++close;
    // A percent sign without a partner is an error. With Module set to /a/b, "%module% 5%%"
    // becomes "/a/b 5%".
    if (!*close) return kScriptSyntaxError;
    std::u16string name(at + 1, close);
    at = close;
    if (name.empty()) {
      out += u'%';
      continue;
    }
    const std::u16string* value = nullptr;
    for (const auto& [known, text] : m_replacements)
      if (platform::CompareNoCase(known.c_str(), name.c_str()) == 0) value = &text;
    if (!value) return kScriptSyntaxError;
    out += *value;  // put in as it is: a value is never searched for replacements
  }
  *expanded = std::move(out);
  return S_OK;
}

HRESULT CMavRegistrar::Run(const WCHAR* script, bool registering) const {
  std::u16string expanded;
  HRESULT hr = Expand(script, &expanded);
  std::vector<ScriptRoot> roots;
  if (SUCCEEDED(hr)) hr = ParseRegistryScript(expanded, &roots);
  return SUCCEEDED(hr) ? ApplyRegistryScript(roots, registering, m_perUser) : hr;
}

}  // namespace mav::module
