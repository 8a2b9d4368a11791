/*
 * Lists the subkeys of the machine's CLSID key and pairs each name with the library path in its
 * InprocServer32 subkey, giving a snapshot for its caller to compare.
 */
#include "ServerRegistrations.h"

#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

constexpr DWORD kLongestName = 256;
constexpr DWORD kLongestPath = 4096;

std::string ServerPath(HKEY classes, const std::u16string& clsid) {
  CRegKey server;
  if (server.Open(classes, (clsid + u"\\InprocServer32").c_str(), KEY_READ) != ERROR_SUCCESS) return {};
  WCHAR path[kLongestPath];
  DWORD chars = kLongestPath;
  // The null name asks for the key's default value, which holds the library path.
  if (server.QueryStringValue(nullptr, path, &chars) != ERROR_SUCCESS) return {};
  return mav::platform::Utf16ToUtf8(path);
}

}  // namespace

ServerLibraries ReadServerLibraries() {
  ServerLibraries libraries;
  CRegKey classes;
  if (classes.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID", KEY_READ) != ERROR_SUCCESS) return libraries;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kLongestName];
    // Reset on each turn: the call takes the buffer size here and overwrites it with the name's
    // length.
    DWORD length = kLongestName;
    LSTATUS status = RegEnumKeyExW(classes, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // no CLSID is that long
    if (status != ERROR_SUCCESS) break;
    const std::u16string clsid(name, length);
    libraries[mav::platform::Utf16ToUtf8(clsid)] = ServerPath(classes, clsid);
  }
  return libraries;
}

}  // namespace mavstorage
