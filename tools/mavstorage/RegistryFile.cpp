/*
 * Moves a registry subtree between the registry and a flat list of keys, and prints that list as
 * JSON. Reading goes depth first and adds a key ahead of its subkeys, so writing the list back in
 * order meets a parent before its children. Paths in the list are relative to the file's key and
 * are joined to it when a key is opened or created. The first failing registry call ends the work,
 * and what was read or written up to then stays.
 */
#include "RegistryFile.h"

#include "JsonWriter.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mavstorage {

const char kRegistryFileFormat[] = "mavstorage registry export 1";

namespace {

LSTATUS ReadSubtree(const RegistryKeyName& top, const std::u16string& path, std::vector<RegistryFileKey>& keys) {
  const RegistryKeyName key = path.empty() ? top : top.Child(path);
  CRegKey handle;
  LSTATUS status = handle.Open(key.root, key.subKey.c_str(), KEY_READ);
  RegistryFileKey entry{path, {}};
  std::vector<std::u16string> subkeys;
  if (status == ERROR_SUCCESS) status = ReadRegistryValues(handle, entry.values);
  if (status == ERROR_SUCCESS) status = ReadSubkeyNames(handle, subkeys);
  if (status != ERROR_SUCCESS) return status;
  // Closed before the recursion, so a deep tree does not hold one open handle per level.
  handle.Close();
  keys.push_back(std::move(entry));
  for (const std::u16string& subkey : subkeys) {
    // Directly below the top the path is the bare name: "A", then "A\B" a level further down, so
    // no separator comes first.
    status = ReadSubtree(top, path.empty() ? subkey : path + u"\\" + subkey, keys);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS ReadRegistryFile(const RegistryKeyName& key, RegistryFile& file) {
  file.key = key;
  file.keys.clear();
  return ReadSubtree(key, u"", file.keys);
}

void WriteRegistryFile(std::ostream& out, const RegistryFile& file) {
  JsonWriter json(out);
  json.BeginObject();
  json.Key("format").String(kRegistryFileFormat);
  json.Key("key").String(file.key.Text());
  json.Key("keys").BeginArray();
  for (const RegistryFileKey& key : file.keys) {
    json.BeginObject();
    json.Key("path").String(key.path.c_str());
    json.Key("values").BeginArray();
    for (const RegistryValue& value : key.values) {
      json.BeginObject();
      json.Key("name").String(value.name.c_str());
      json.Key("type").String(RegistryTypeName(value.type));
      json.Key("data").String(HexData(value.data));
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

LSTATUS WriteRegistryKeys(const RegistryFile& file, std::string& where) {
  for (const RegistryFileKey& entry : file.keys) {
    const RegistryKeyName key = entry.path.empty() ? file.key : file.key.Child(entry.path);
    where = "key " + key.Text();
    CRegKey handle;
    LSTATUS status = handle.Create(key.root, key.subKey.c_str(), KEY_READ | KEY_WRITE);
    // When Create fails the loop is skipped, so where still names the key and not a value.
    for (size_t i = 0; status == ERROR_SUCCESS && i < entry.values.size(); ++i) {
      const RegistryValue& value = entry.values[i];
      where = "value " + ValueNameText(value.name) + " in " + key.Text();
      status = handle.SetValue(value.name.c_str(), value.type, value.data.empty() ? nullptr : value.data.data(),
                               static_cast<DWORD>(value.data.size()));
    }
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

}  // namespace mavstorage
