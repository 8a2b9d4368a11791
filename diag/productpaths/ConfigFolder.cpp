#include "productpaths/ConfigFolder.h"

#include "platform/Module.h"
#include "platform/WideString.h"
#include "productpaths/RegistryString.h"

namespace mav::storage {

namespace {

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";

struct ConfigFolder {
  WCHAR text[kConfigFolderSize] = {};
};

// A registry folder takes a trailing backslash; one that has no room for it counts as absent.
bool ReadFolderValue(LPCWSTR name, ConfigFolder& folder) {
  if (!ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, folder.text, kConfigFolderSize) || !folder.text[0])
    return false;
  if (!EndsWithSeparator(folder.text) && !mav::platform::WideAppend(folder.text, kConfigFolderSize, u"\\")) {
    folder.text[0] = 0;
    return false;
  }
  return true;
}

// The drive and folder of the host executable, separator included.
void HostExecutableFolder(ConfigFolder& folder) {
  DWORD length = GetModuleFileNameW(nullptr, folder.text, kConfigFolderSize);
  if (length == 0 || length >= kConfigFolderSize) {
    folder.text[0] = 0;
    return;
  }
  size_t end = 0;
  for (size_t i = 0; folder.text[i]; ++i)
    if (folder.text[i] == u'\\' || folder.text[i] == u'/') end = i + 1;
  folder.text[end] = 0;
}

ConfigFolder ComputeConfigFolder() {
  ConfigFolder folder;
  if (!ReadFolderValue(u"ConfigPath", folder) && !ReadFolderValue(u"InstallPath", folder)) HostExecutableFolder(folder);
  return folder;
}

}  // namespace

const WCHAR* GetConfigFolder() {
  static const ConfigFolder folder = ComputeConfigFolder();  // thread-safe, computed once
  return folder.text;
}

}  // namespace mav::storage
