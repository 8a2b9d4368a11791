// Where the registry says a class's in-process server lives:
// HKEY_CLASSES_ROOT\CLSID\{CLSID}\InprocServer32, default value.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ComRuntimeParts.h"
#include "platform/Paths.h"
#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"
#include "platform/WideString.h"

namespace {

// %NAME% from the environment; a name that is not set, or a lone %, stays as written.
std::u16string ExpandEnvironment(const std::u16string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (close == std::u16string::npos || close == i + 1) {
      out += text[i++];
      continue;
    }
    std::string name = mav::platform::Utf16ToUtf8(text.substr(i + 1, close - i - 1));
    if (const char* value = std::getenv(name.c_str())) {
      out += mav::platform::Utf8ToUtf16(value);
      i = close + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The default value's bytes, as stored. A value that grows between the two reads is read again.
LSTATUS ReadDefaultValue(const CRegKey& key, DWORD* type, std::vector<BYTE>* data) {
  for (;;) {
    DWORD size = 0;
    LSTATUS status = key.QueryValue(nullptr, type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    data->assign(size, 0);
    status = key.QueryValue(nullptr, type, data->data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_SUCCESS) data->resize(size);
    return status;
  }
}

// A registry that ran out of memory says so, and so does the lookup; anything else that could
// not be read is a registry failure.
HRESULT ReadFailure(LSTATUS status) {
  return status == ERROR_NOT_ENOUGH_MEMORY || status == ERROR_OUTOFMEMORY ? E_OUTOFMEMORY : REGDB_E_READREGDB;
}

}  // namespace

namespace mav::platform::com {

HRESULT FindInprocServerPath(REFCLSID clsid, std::string* path) {
  WCHAR braced[40];
  StringFromGUID2(clsid, braced, 40);
  std::u16string subKey = u"CLSID\\" + std::u16string(braced) + u"\\InprocServer32";
  // The key and its value in one read: a registration made again meanwhile (the class key
  // removed and written anew, in one commit) is seen before or after, never in between.
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  LSTATUS status = RegRunReadTransaction(HKEY_CLASSES_ROOT, [&] {
    CRegKey key;
    LSTATUS read = key.Open(HKEY_CLASSES_ROOT, subKey.c_str(), KEY_READ);
    return read == ERROR_SUCCESS ? ReadDefaultValue(key, &type, &data) : read;
  });
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return ReadFailure(status);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_READREGDB;

  // Stored bytes may be unterminated or of odd length: take whole units up to the first NUL.
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit;
    std::memcpy(&unit, &data[i], sizeof unit);
    if (unit == u'\0') break;
    text += unit;
  }
  if (type == REG_EXPAND_SZ) text = ExpandEnvironment(text);
  if (text.empty()) return REGDB_E_CLASSNOTREG;
  *path = TranslatePath(text.c_str());
  return S_OK;
}

}  // namespace mav::platform::com
