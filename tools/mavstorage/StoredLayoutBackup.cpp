/*
 * Reads, replaces and compares the complete set of values under a registry key. Reading yields a
 * vector of RegistryValue, which replacing writes back with names, types and bytes unchanged, so a
 * layout can be copied from one key to another. Comparing works on two such vectors and does not
 * touch the registry.
 */
#include "StoredLayoutBackup.h"

#include <string>

#include "RegistryKeyName.h"
#include "TextOutput.h"
#include "platform/RegKey.h"

namespace mavstorage {

namespace {

// Returns a pointer into values, valid only while that vector is left unchanged; null means the
// name is absent.
const RegistryValue* Find(const std::vector<RegistryValue>& values, const std::u16string& name) {
  for (const RegistryValue& value : values)
    if (value.name == name) return &value;
  return nullptr;
}

std::string Cell(const RegistryValue* value) {
  if (!value) return "-";
  // Strings and well-formed DWORDs are shown bare. Anything else carries its type, including a
  // REG_DWORD whose data DwordData does not accept.
  const bool plain = value->type == REG_SZ || (value->type == REG_DWORD && DwordData(*value));
  return ValueDataText(*value) + (plain ? "" : " [" + RegistryTypeName(value->type) + "]");
}

}  // namespace

LSTATUS ReadLayoutValues(const WCHAR* key, std::vector<RegistryValue>& values) {
  values.clear();
  CRegKey handle;
  const LSTATUS status = handle.Open(HKEY_LOCAL_MACHINE, key, KEY_READ);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return status == ERROR_SUCCESS ? ReadRegistryValues(handle, values) : status;
}

LSTATUS ReplaceLayoutValues(const WCHAR* key, const std::vector<RegistryValue>& values) {
  CRegKey handle;
  LSTATUS status = handle.Create(HKEY_LOCAL_MACHINE, key, KEY_READ | KEY_WRITE);
  std::vector<RegistryValue> there;
  // The names are gathered before any is deleted, since deleting during an enumeration would shift
  // the indexes. Both loops stop at the first error, which is returned.
  if (status == ERROR_SUCCESS) status = ReadRegistryValues(handle, there);
  for (size_t i = 0; status == ERROR_SUCCESS && i < there.size(); ++i)
    status = handle.DeleteValue(there[i].name.c_str());
  for (size_t i = 0; status == ERROR_SUCCESS && i < values.size(); ++i) {
    const RegistryValue& value = values[i];
    status = handle.SetValue(value.name.c_str(), value.type, value.data.empty() ? nullptr : value.data.data(),
                             static_cast<DWORD>(value.data.size()));
  }
  return status;
}

void PrintLayoutChange(std::ostream& out, const std::vector<RegistryValue>& left,
                       const std::vector<RegistryValue>& right, const char* leftHeading, const char* rightHeading) {
  std::vector<std::u16string> names;
  for (const RegistryValue& value : left) names.push_back(value.name);
  // Names keep the left side's order, followed by those found only on the right: A, B against B, C
  // gives A, B, C, with A and C starred.
  for (const RegistryValue& value : right)
    if (!Find(left, value.name)) names.push_back(value.name);
  std::vector<std::vector<std::string>> rows = {{"", "value", leftHeading, rightHeading}};
  for (const std::u16string& name : names) {
    const RegistryValue* a = Find(left, name);
    const RegistryValue* b = Find(right, name);
    const bool same = a && b && SameValue(*a, *b);
    rows.push_back({same ? " " : "*", PrintableText(ValueNameText(name)), Cell(a), Cell(b)});
  }
  if (names.empty()) {
    out << "  (no values on either side: no layout is stored)\n";
    return;
  }
  PrintTable(out, rows, "  ");
}

}  // namespace mavstorage
