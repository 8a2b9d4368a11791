/*
 * Splits a typed key name into a root handle and the path below it, and builds full names back
 * from those parts. ParseRegistryKeyName stores the long root name whichever form was typed, so
 * Text shows one spelling. Value names are converted separately, with the empty string standing
 * for the default value.
 */
#include "RegistryKeyName.h"

#include "Command.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

struct Root {
  const char* shortName;
  const char* longName;
  HKEY key;
};
const Root kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
};

bool SameNoCase(const std::string& a, const char* b) {
  return mav::platform::CompareNoCase(mav::platform::Utf8ToUtf16(a).c_str(), mav::platform::Utf8ToUtf16(b).c_str()) ==
         0;
}

}  // namespace

std::string RegistryKeyName::Text() const {
  return subKey.empty() ? rootName : rootName + "\\" + mav::platform::Utf16ToUtf8(subKey);
}

RegistryKeyName RegistryKeyName::Child(const std::u16string& name) const {
  // The empty case avoids a leading backslash for children of a root.
  return {root, rootName, subKey.empty() ? name : subKey + u"\\" + name};
}

RegistryKeyName ParseRegistryKeyName(const std::string& text) {
  const size_t separator = text.find('\\');
  // Without a backslash, find gives npos and substr takes the whole text. The entire first part
  // must match, so "HKLMX" is refused.
  const std::string rootText = text.substr(0, separator);
  for (const Root& root : kRoots) {
    if (!SameNoCase(rootText, root.shortName) && !SameNoCase(rootText, root.longName)) continue;
    // "hklm\SOFTWARE\" gives HKEY_LOCAL_MACHINE and "SOFTWARE"; only one trailing backslash is
    // removed.
    std::string below = separator == std::string::npos ? std::string() : text.substr(separator + 1);
    // "HKLM\" is the root itself, and one trailing backslash is accepted as the registry does.
    if (!below.empty() && below.back() == '\\') below.pop_back();
    return {root.key, root.longName, mav::platform::Utf8ToUtf16(below)};
  }
  throw UsageError("'" + text + "' is not a registry key: it must start with HKLM, HKCU or HKCR");
}

std::u16string ParseValueName(const std::string& text) {
  return text == "@" ? std::u16string() : mav::platform::Utf8ToUtf16(text);
}

std::string ValueNameText(const std::u16string& name) {
  return name.empty() ? "(Default)" : mav::platform::Utf16ToUtf8(name);
}

}  // namespace mavstorage
