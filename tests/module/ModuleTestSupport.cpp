/*
 * Loads the module's library for the tests and turns registry contents into lines of text that can
 * be compared. One side walks a real key recursively, writing a line per key and per value; the
 * other builds the lines a correct registration should leave. Both sides use the same format and
 * the same sort, so a test compares two vectors directly, and a change to the format on one side
 * must be made on the other. The loaded library is shared by the whole process, while each
 * FreshMachine redirects the registry for as long as it lives.
 */
#include "ModuleTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "MavStorageMgr.h"
#include "module/ModuleIdentifiers.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mav::test {

namespace {

// A missing export fails the test but still returns, with a null function pointer. dlsym knows
// nothing of signatures, so the Function given must match the export exactly.
template <class Function>
Function Entry(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  EXPECT_NE(symbol, nullptr) << name;
  Function function = nullptr;
  // Copies the pointer's bytes because C++ does not guarantee a cast from an object pointer to a
  // function pointer.
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    default:
      return "type " + std::to_string(type);
  }
}

std::string DataText(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_SZ && size >= 2 && size % 2 == 0) {
    std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
    // The first NUL must also be the last character. For "ab" and its NUL, 6 bytes make 3
    // characters and find gives 2, so it is shown as text; a second NUL at index 1 of 4 characters
    // fails the test, and the data is shown as hex.
    if (text.back() == u'\0' && text.find(u'\0') == text.size() - 1) {
      text.pop_back();
      return "\"" + U8(text) + "\"";
    }
  }
  std::string hex = "hex:";
  for (DWORD i = 0; i < size; ++i) {
    // Room for two digits and the NUL, as a byte prints as ff at most. Data without bytes leaves
    // just "hex:".
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    hex += byte;
  }
  return hex;
}

// Fills a vector passed in, since ASSERT needs a function that returns void.
void ReadKey(HKEY key, const std::string& path, std::vector<std::string>* lines) {
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    // Set anew on each pass, like size below: the call replaces both with the lengths it found,
    // and the next entry may be longer.
    DWORD nameLength = 16384;
    DWORD type = 0;
    std::vector<BYTE> data(65536);
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS) << path;
    // A key's default value has an empty name, which would be hard to see in a failure message.
    std::string valueName = nameLength ? U8(std::u16string(name, nameLength)) : "(default)";
    lines->push_back("VALUE " + path + "|" + valueName + "|" + TypeName(type) + "|" +
                     DataText(type, data.data(), size));
  }
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD nameLength = 256;
    LSTATUS status = RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS) << path;
    std::u16string subName(name, nameLength);
    // Directly below the starting key the path is empty, and joining would put a backslash in
    // front.
    std::string subPath = path.empty() ? U8(subName) : path + "\\" + U8(subName);
    lines->push_back("KEY " + subPath);
    CRegKey sub;
    ASSERT_EQ(sub.Open(key, subName.c_str(), KEY_READ), ERROR_SUCCESS) << subPath;
    ReadKey(sub, subPath, lines);
  }
}

// Adds 21 lines: four for each of the two ProgIDs, two for CurVer and eleven below the CLSID key.
// The module path must be spelled just as the library registers it, since it is compared as text.
void AddClass(std::vector<std::string>* lines, const std::string& name, REFCLSID clsid, const std::string& modulePath) {
  // The quotes are part of the data, because DataText puts them around a readable string.
  const std::string description = "\"" + name + " Class\"";
  const std::string clsidText = GuidText(clsid);
  const std::string progId = "MavStorageMgr." + name + ".1";
  const std::string independent = "MavStorageMgr." + name;
  const std::string classKey = "CLSID\\" + clsidText;
  for (const std::string& key : {progId, independent}) {
    lines->push_back("KEY " + key);
    lines->push_back("VALUE " + key + "|(default)|REG_SZ|" + description);
    lines->push_back("KEY " + key + "\\CLSID");
    lines->push_back("VALUE " + key + "\\CLSID|(default)|REG_SZ|\"" + clsidText + "\"");
  }
  lines->push_back("KEY " + independent + "\\CurVer");
  lines->push_back("VALUE " + independent + "\\CurVer|(default)|REG_SZ|\"" + progId + "\"");
  lines->push_back("KEY " + classKey);
  lines->push_back("VALUE " + classKey + "|(default)|REG_SZ|" + description);
  lines->push_back("KEY " + classKey + "\\ProgID");
  lines->push_back("VALUE " + classKey + "\\ProgID|(default)|REG_SZ|\"" + progId + "\"");
  lines->push_back("KEY " + classKey + "\\VersionIndependentProgID");
  lines->push_back("VALUE " + classKey + "\\VersionIndependentProgID|(default)|REG_SZ|\"" + independent + "\"");
  lines->push_back("KEY " + classKey + "\\InprocServer32");
  lines->push_back("VALUE " + classKey + "\\InprocServer32|(default)|REG_SZ|\"" + modulePath + "\"");
  lines->push_back("VALUE " + classKey + "\\InprocServer32|ThreadingModel|REG_SZ|\"Free\"");
  lines->push_back("KEY " + classKey + "\\TypeLib");
  lines->push_back("VALUE " + classKey + "\\TypeLib|(default)|REG_SZ|\"" + GuidText(mav::module::kLibraryId) + "\"");
}

}  // namespace

ModuleLibrary LoadModuleLibrary(const std::string& path) {
  ModuleLibrary library;
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Read at once, before another dl call can replace the message, and only after a failure, when
  // there is one to read.
  const char* error = library.handle ? nullptr : dlerror();
  EXPECT_NE(library.handle, nullptr) << path << ": " << (error ? error : "");
  if (!library.handle) return library;
  library.canUnloadNow = Entry<HRESULT (*)()>(library.handle, "DllCanUnloadNow");
  library.getClassObject = Entry<HRESULT (*)(REFCLSID, REFIID, void**)>(library.handle, "DllGetClassObject");
  library.install = Entry<HRESULT (*)(BOOL, LPCWSTR)>(library.handle, "DllInstall");
  library.registerServer = Entry<HRESULT (*)()>(library.handle, "DllRegisterServer");
  library.unregisterServer = Entry<HRESULT (*)()>(library.handle, "DllUnregisterServer");
  return library;
}

// A local static is initialised once even when several threads come first together. A failed load
// is kept as well and not tried again.
const ModuleLibrary& TheModule() {
  static const ModuleLibrary library = LoadModuleLibrary(MAV_MODULE_LIBRARY);
  return library;
}

// The folder is declared before the variable in the class, so its path exists when the variable is
// set; on destruction the variable goes first.
FreshMachine::FreshMachine() : m_root("MAV_ROOT", m_folder.path().c_str()) {}

std::vector<std::string> ReadRegistryTree(HKEY root, const WCHAR* subKey) {
  std::vector<std::string> lines;
  CRegKey key;
  // A key that cannot be opened for whatever reason gives an empty list, not a failure.
  if (key.Open(root, subKey, KEY_READ) != ERROR_SUCCESS) return lines;
  ReadKey(key, "", &lines);
  // Plain character order puts a backslash before a bar, so the values of Plain\Inner come before
  // those of Plain itself.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ExpectedRegistration(const std::string& modulePath) {
  const std::string appId = U8(mav::module::kAppId);
  // Starts from the two parent keys that unregistering leaves, then adds four AppID lines and 21
  // for each class: 69 in all.
  std::vector<std::string> lines = ExpectedAfterUnregistration();
  lines.push_back("KEY AppID\\" + appId);
  lines.push_back("VALUE AppID\\" + appId + "|(default)|REG_SZ|\"MavStorageMgr\"");
  lines.push_back("KEY AppID\\MavStorageMgr.DLL");
  lines.push_back("VALUE AppID\\MavStorageMgr.DLL|AppID|REG_SZ|\"" + appId + "\"");
  AddClass(&lines, "MavStorageLocationManager", CLSID_MavStorageLocationManager, modulePath);
  AddClass(&lines, "MavStorageLocationSet", CLSID_MavStorageLocationSet, modulePath);
  AddClass(&lines, "MavStorageMigrationManager", CLSID_MavStorageMigrationManager, modulePath);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ExpectedAfterUnregistration() { return {"KEY AppID", "KEY CLSID"}; }

std::string GuidText(REFGUID guid) {
  // The braced form has 38 characters and its NUL makes 39, so 40 is enough.
  WCHAR text[40];
  StringFromGUID2(guid, text, 40);
  return U8(text);
}

}  // namespace mav::test
