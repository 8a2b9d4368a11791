#include "RegistryFile.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

#include "Command.h"
#include "JsonWriter.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// Names the file as what it is; a later layout of the file gets another.
constexpr char kFormat[] = "mavstorage registry export 1";

using Json = nlohmann::json;

LSTATUS ReadSubtree(const RegistryKeyName& top, const std::u16string& path, std::vector<RegistryFileKey>& keys) {
  const RegistryKeyName key = path.empty() ? top : top.Child(path);
  CRegKey handle;
  LSTATUS status = handle.Open(key.root, key.subKey.c_str(), KEY_READ);
  RegistryFileKey entry{path, {}};
  std::vector<std::u16string> subkeys;
  if (status == ERROR_SUCCESS) status = ReadRegistryValues(handle, entry.values);
  if (status == ERROR_SUCCESS) status = ReadSubkeyNames(handle, subkeys);
  if (status != ERROR_SUCCESS) return status;
  handle.Close();
  keys.push_back(std::move(entry));
  for (const std::u16string& subkey : subkeys) {
    status = ReadSubtree(top, path.empty() ? subkey : path + u"\\" + subkey, keys);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// The member name of object, which must be there with the given kind.
const Json& Member(const Json& object, const char* name, Json::value_t kind, const std::string& where) {
  const auto found = object.find(name);
  if (found == object.end()) throw std::invalid_argument(where + ": no \"" + name + "\"");
  if (found->type() != kind) throw std::invalid_argument(where + ": \"" + name + "\" is not " + Json(kind).type_name());
  return *found;
}

void OnlyMembers(const Json& object, std::initializer_list<const char*> names, const std::string& where) {
  if (!object.is_object()) throw std::invalid_argument(where + " is not an object");
  for (const auto& member : object.items()) {
    bool known = false;
    for (const char* name : names) known = known || member.key() == name;
    if (!known) throw std::invalid_argument(where + ": unknown member \"" + member.key() + "\"");
  }
}

RegistryValue ParseValue(const Json& json, const std::string& where) {
  OnlyMembers(json, {"name", "type", "data"}, where);
  RegistryValue value;
  value.name = mav::platform::Utf8ToUtf16(Member(json, "name", Json::value_t::string, where).get<std::string>());
  const std::string type = Member(json, "type", Json::value_t::string, where).get<std::string>();
  const auto parsed = ParseTypeName(type);
  if (!parsed) throw std::invalid_argument(where + ": \"" + type + "\" is not a registry type");
  value.type = *parsed;
  try {
    value.data = EncodeRegistryData(REG_BINARY, Member(json, "data", Json::value_t::string, where).get<std::string>());
  } catch (const UsageError&) {
    throw std::invalid_argument(where + ": \"data\" is not pairs of hex digits");
  }
  return value;
}

void CheckPath(const std::u16string& path, const std::string& where) {
  if (path.empty()) return;
  if (path.front() == u'\\' || path.back() == u'\\' || path.find(u"\\\\") != std::u16string::npos)
    throw std::invalid_argument(where + ": \"path\" has an empty key name in it");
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
  json.Key("format").String(kFormat);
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

RegistryFile ParseRegistryFile(const std::string& text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw std::invalid_argument(std::string("not JSON: ") + error.what());
  }
  OnlyMembers(json, {"format", "key", "keys"}, "the file");
  if (Member(json, "format", Json::value_t::string, "the file").get<std::string>() != kFormat)
    throw std::invalid_argument(std::string("the file's \"format\" is not \"") + kFormat + "\"");
  RegistryFile file;
  try {
    file.key = ParseRegistryKeyName(Member(json, "key", Json::value_t::string, "the file").get<std::string>());
  } catch (const UsageError& error) {
    throw std::invalid_argument(std::string("the file's \"key\": ") + error.what());
  }
  std::set<std::u16string> paths;
  const Json& keys = Member(json, "keys", Json::value_t::array, "the file");
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string where = "keys[" + std::to_string(i) + "]";
    OnlyMembers(keys[i], {"path", "values"}, where);
    RegistryFileKey key;
    key.path = mav::platform::Utf8ToUtf16(Member(keys[i], "path", Json::value_t::string, where).get<std::string>());
    CheckPath(key.path, where);
    // Names compare without case in the registry: a second spelling would overwrite the first.
    if (!paths.insert(mav::platform::FoldCase(key.path)).second)
      throw std::invalid_argument(where + ": the key \"" + mav::platform::Utf16ToUtf8(key.path) + "\" is there twice");
    std::set<std::u16string> names;
    const Json& values = Member(keys[i], "values", Json::value_t::array, where);
    for (size_t j = 0; j < values.size(); ++j) {
      const std::string valueWhere = where + ".values[" + std::to_string(j) + "]";
      key.values.push_back(ParseValue(values[j], valueWhere));
      if (!names.insert(mav::platform::FoldCase(key.values.back().name)).second)
        throw std::invalid_argument(valueWhere + ": the value \"" + mav::platform::Utf16ToUtf8(key.values.back().name) +
                                    "\" is there twice");
    }
    file.keys.push_back(std::move(key));
  }
  return file;
}

LSTATUS WriteRegistryKeys(const RegistryFile& file, std::string& where) {
  for (const RegistryFileKey& entry : file.keys) {
    const RegistryKeyName key = entry.path.empty() ? file.key : file.key.Child(entry.path);
    where = "key " + key.Text();
    CRegKey handle;
    LSTATUS status = handle.Create(key.root, key.subKey.c_str(), KEY_READ | KEY_WRITE);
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
