// mavstorage reg query|set|delete|export: the registry of the machine state root, the way
// reg.exe shows and changes it.
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "JsonWriter.h"
#include "RegistryData.h"
#include "RegistryKeyName.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/RegKey.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

std::string DataText(const RegistryValue& value) {
  if (IsStringType(value.type)) return PrintableText(StringData(value));
  if (value.type == REG_DWORD) {
    if (auto number = DwordData(value)) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%08x (%u)", static_cast<unsigned>(*number), static_cast<unsigned>(*number));
      return text;
    }
  }
  return HexData(value.data);
}

void WriteValueJson(JsonWriter& json, const RegistryValue& value) {
  json.BeginObject();
  json.Key("name").String(value.name.c_str());
  json.Key("type").String(RegistryTypeName(value.type));
  json.Key("data");
  auto number = value.type == REG_DWORD ? DwordData(value) : std::nullopt;
  if (IsStringType(value.type))
    json.String(StringData(value));
  else if (number)
    json.Number(*number);
  else
    json.String(HexData(value.data));
  json.EndObject();
}

// One key as text: its full name, then its values lined up.
void PrintKey(const RegistryKeyName& name, const std::vector<RegistryValue>& values) {
  std::cout << PrintableText(name.Text()) << '\n';
  std::vector<std::vector<std::string>> rows;
  for (const RegistryValue& value : values)
    rows.push_back({PrintableText(ValueNameText(value.name)), RegistryTypeName(value.type), DataText(value)});
  PrintTable(std::cout, rows, "    ");
}

// --- query -----------------------------------------------------------------------------

int RunQuery(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  const auto& positional = args.Positional({"KEY", "NAME"}, 1);
  const RegistryKeyName key = ParseRegistryKeyName(positional[0]);
  const bool oneValue = positional.size() > 1;
  const std::u16string valueName = oneValue ? ParseValueName(positional[1]) : std::u16string();

  std::vector<std::u16string> subkeys;
  std::vector<RegistryValue> values;
  CRegKey handle;
  LSTATUS status = handle.Open(key.root, key.subKey.c_str(), KEY_READ);
  std::string missing;
  if (status == ERROR_FILE_NOT_FOUND) missing = "no key " + key.Text();
  if (status == ERROR_SUCCESS) status = ReadSubkeyNames(handle, subkeys);
  if (status == ERROR_SUCCESS && oneValue) {
    RegistryValue value;
    status = ReadRegistryValue(handle, valueName, value);
    if (status == ERROR_SUCCESS) values.push_back(std::move(value));
    if (status == ERROR_FILE_NOT_FOUND) missing = "no value " + ValueNameText(valueName) + " in " + key.Text();
  } else if (status == ERROR_SUCCESS) {
    status = ReadRegistryValues(handle, values);
  }

  const HRESULT result = FromWin32(status);
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, result);
    json.Key("subkeys").BeginArray();
    for (const auto& subkey : subkeys) json.String(subkey.c_str());
    json.EndArray();
    json.Key("values").BeginArray();
    for (const RegistryValue& value : values) WriteValueJson(json, value);
    json.EndArray();
    json.EndObject();
  } else if (status == ERROR_SUCCESS) {
    PrintKey(key, values);
    if (!oneValue && !subkeys.empty()) {
      std::cout << '\n';
      for (const auto& subkey : subkeys) std::cout << PrintableText(key.Child(subkey).Text()) << '\n';
    }
  }
  if (!missing.empty()) {
    std::cerr << "mavstorage reg query: " << PrintableText(missing) << '\n';
    return kExitNegative;
  }
  if (status != ERROR_SUCCESS) PrintFailure("reg query", PrintableText(key.Text()), result);
  return ExitCodeFor(result);
}

// --- set -------------------------------------------------------------------------------

int RunSet(const std::vector<std::string>& words) {
  Arguments args(words, {{"--type", true}, {"--data", true}});
  const auto& positional = args.Positional({"KEY", "NAME"}, 2);
  const RegistryKeyName key = ParseRegistryKeyName(positional[0]);
  const std::u16string name = ParseValueName(positional[1]);
  const std::string typeText = args.Value("--type", "REG_SZ");
  const auto type = ParseWritableType(typeText);
  if (!type) throw UsageError("unknown type '" + typeText + "' (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY)");
  const std::vector<BYTE> data = EncodeRegistryData(*type, args.Required("--data"));

  CRegKey handle;
  LSTATUS status = handle.Create(key.root, key.subKey.c_str(), KEY_READ | KEY_WRITE);
  if (status == ERROR_SUCCESS)
    status = handle.SetValue(name.c_str(), *type, data.data(), static_cast<DWORD>(data.size()));
  if (status != ERROR_SUCCESS) {
    PrintFailure("reg set", PrintableText(key.Text()) + " " + PrintableText(ValueNameText(name)), FromWin32(status));
    return kExitFailure;
  }
  std::cout << PrintableText(key.Text()) << ": set " << PrintableText(ValueNameText(name)) << " ("
            << RegistryTypeName(*type) << ", " << data.size() << " bytes)\n";
  return kExitSuccess;
}

// --- delete ----------------------------------------------------------------------------

int RunDelete(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const auto& positional = args.Positional({"KEY", "NAME"}, 1);
  const RegistryKeyName key = ParseRegistryKeyName(positional[0]);
  LSTATUS status;
  std::string what;
  if (positional.size() > 1) {
    const std::u16string name = ParseValueName(positional[1]);
    what = "value " + ValueNameText(name) + " in " + key.Text();
    CRegKey handle;
    status = handle.Open(key.root, key.subKey.c_str(), KEY_READ | KEY_WRITE);
    if (status == ERROR_SUCCESS) status = handle.DeleteValue(name.c_str());
  } else {
    if (key.subKey.empty()) throw UsageError("a whole hive is never deleted: name a key below " + key.rootName);
    what = "key " + key.Text();
    status = RegDeleteTreeW(key.root, key.subKey.c_str());
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    std::cerr << "mavstorage reg delete: no " << PrintableText(what) << '\n';
    return kExitNegative;
  }
  if (status != ERROR_SUCCESS) {
    PrintFailure("reg delete", PrintableText(what), FromWin32(status));
    return kExitFailure;
  }
  std::cout << "deleted " << PrintableText(what) << '\n';
  return kExitSuccess;
}

// --- export ----------------------------------------------------------------------------

// Prints the key and everything below it; the first failure ends the walk.
LSTATUS ExportKey(const RegistryKeyName& key, bool first) {
  CRegKey handle;
  LSTATUS status = handle.Open(key.root, key.subKey.c_str(), KEY_READ);
  std::vector<RegistryValue> values;
  std::vector<std::u16string> subkeys;
  if (status == ERROR_SUCCESS) status = ReadRegistryValues(handle, values);
  if (status == ERROR_SUCCESS) status = ReadSubkeyNames(handle, subkeys);
  if (status != ERROR_SUCCESS) return status;
  handle.Close();
  if (!first) std::cout << '\n';
  PrintKey(key, values);
  for (const auto& subkey : subkeys) {
    status = ExportKey(key.Child(subkey), false);
    // A key deleted while the walk runs is no longer part of the subtree.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_KEY_DELETED) return status;
  }
  return ERROR_SUCCESS;
}

int RunExport(const std::vector<std::string>& words) {
  Arguments args(words, {});
  const auto& positional = args.Positional({"KEY"}, 0);
  std::vector<RegistryKeyName> keys;
  if (positional.empty()) {
    // HKEY_CLASSES_ROOT is a view of these two, so it is not repeated.
    keys = {ParseRegistryKeyName("HKLM"), ParseRegistryKeyName("HKCU")};
  } else {
    keys = {ParseRegistryKeyName(positional[0])};
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    LSTATUS status = ExportKey(keys[i], i == 0);
    if (status == ERROR_FILE_NOT_FOUND && !positional.empty()) {
      std::cerr << "mavstorage reg export: no key " << PrintableText(keys[i].Text()) << '\n';
      return kExitNegative;
    }
    // An empty hive has no top key yet; there is nothing to show of it.
    if (status == ERROR_FILE_NOT_FOUND) continue;
    if (status != ERROR_SUCCESS) {
      PrintFailure("reg export", PrintableText(keys[i].Text()), FromWin32(status));
      return kExitFailure;
    }
  }
  return kExitSuccess;
}

}  // namespace

const Command kRegQueryCommand = {
    "reg query", "reg query KEY [NAME] [--json]", "show a registry key's values and subkeys, or one value",
    R"(KEY is a registry key: HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
HKEY_CLASSES_ROOT), then the path below it, e.g. HKLM\SOFTWARE\Corvex\MVSSuite\7.4.
NAME is a value of the key; "" or "@" is the key's default value, shown as (Default).

Without NAME all values of the key are shown, then its subkeys.

Options:
  --json   print {"subkeys": [names], "values": [{"name", "type", "data"}]}; the default value
           has the name "". data is a string for REG_SZ and REG_EXPAND_SZ (up to the first
           NUL), a number for a REG_DWORD of 4 bytes, and hex digits for everything else.

Exit: 0 shown, 1 no such key or value, 3 the registry failed.)",
    RunQuery};

const Command kRegSetCommand = {"reg set", "reg set KEY NAME [--type TYPE] --data DATA [--json]",
                                "write a registry value (the key is made if missing)",
                                R"(KEY as for reg query; NAME "" or "@" is the key's default value.

Options:
  --type TYPE   REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD or REG_BINARY
  --data DATA   the value: text for the string types (stored as UTF-16 with its NUL), a number
                for REG_DWORD (decimal, or hex with 0x; 0 to 4294967295), hex digit pairs for
                REG_BINARY ("" for no bytes)

Exit: 0 written, 2 DATA does not fit TYPE, 3 the registry failed.)",
                                RunSet};

const Command kRegDeleteCommand = {
    "reg delete", "reg delete KEY [NAME] [--json]", "delete a registry value, or a key with everything below it",
    R"(With NAME the value is deleted ("" or "@" is the default value); without it, KEY and all
its subkeys and values. A hive itself (HKLM alone) is never deleted.

Exit: 0 deleted, 1 no such key or value, 3 the registry failed.)",
    RunDelete};

const Command kRegExportCommand = {
    "reg export", "reg export [KEY] [--json]", "print a key and everything below it",
    R"(Prints every key of the subtree with its values, one key after another, as reg query
shows one key. Without KEY, all of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (HKEY_CLASSES_ROOT
is a view of their Software\Classes keys). Control characters in names and strings are
written as C escapes (\n, \t, \x01).

Exit: 0 printed, 1 no such key, 3 the registry failed.)",
    RunExport};

}  // namespace mavstorage
