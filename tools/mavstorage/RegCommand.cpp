// mavstorage reg query|set|delete|export: the registry of the machine state root, the way
// reg.exe shows and changes it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "Arguments.h"
#include "Command.h"
#include "Consent.h"
#include "JsonWriter.h"
#include "RegistryData.h"
#include "RegistryFile.h"
#include "RegistryKeyName.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// Lets registry errors share the HRESULT reporting of the other commands: 0 stays S_OK, and 2
// (ERROR_FILE_NOT_FOUND) becomes 0x80070002.
HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

// Follows the same choice as DataText but keeps JSON types: a REG_DWORD is a bare number, and
// strings go to the writer without PrintableText, which is meant for the text output.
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
    rows.push_back({PrintableText(ValueNameText(value.name)), RegistryTypeName(value.type), ValueDataText(value)});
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
  std::string missing;
  LSTATUS status = RegRunReadTransaction(key.root, [&] {
    CRegKey handle;
    LSTATUS read = handle.Open(key.root, key.subKey.c_str(), KEY_READ);
    if (read == ERROR_FILE_NOT_FOUND) missing = "no key " + key.Text();
    if (read == ERROR_SUCCESS) read = ReadSubkeyNames(handle, subkeys);
    if (read == ERROR_SUCCESS && oneValue) {
      RegistryValue value;
      read = ReadRegistryValue(handle, valueName, value);
      if (read == ERROR_SUCCESS) values.push_back(std::move(value));
      if (read == ERROR_FILE_NOT_FOUND) missing = "no value " + ValueNameText(valueName) + " in " + key.Text();
    } else if (read == ERROR_SUCCESS) {
      read = ReadRegistryValues(handle, values);
    }
    return read;
  });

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
  // The true says that the option takes a value. --type may be left out and is REG_SZ then; --data
  // is fetched with Required because there is no sensible default for it.
  Arguments args(words, {{"--type", true}, {"--data", true}});
  const auto& positional = args.Positional({"KEY", "NAME"}, 2);
  const RegistryKeyName key = ParseRegistryKeyName(positional[0]);
  const std::u16string name = ParseValueName(positional[1]);
  const std::string typeText = args.Value("--type", "REG_SZ");
  const auto type = ParseWritableType(typeText);
  if (!type) throw UsageError("unknown type '" + typeText + "' (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY)");
  // Encoded before the key is created: DATA that does not fit TYPE is a usage error, and the
  // registry must not be left with a new empty key because of it.
  const std::vector<BYTE> data = EncodeRegistryData(*type, args.Required("--data"));

  CRegKey handle;
  // Create opens the key if it exists and makes it otherwise, which is what lets the command write
  // below a path that is not there yet.
  LSTATUS status = handle.Create(key.root, key.subKey.c_str(), KEY_READ | KEY_WRITE);
  if (status == ERROR_SUCCESS)
    status = handle.SetValue(name.c_str(), *type, data.data(), static_cast<DWORD>(data.size()));
  if (status != ERROR_SUCCESS) {
    PrintFailure("reg set", PrintableText(key.Text()) + " " + PrintableText(ValueNameText(name)), FromWin32(status));
    return kExitFailure;
  }
  // The size is that of the encoded data, not of the argument: abc as REG_SZ is three characters
  // and a NUL in UTF-16, so 8 bytes.
  std::cout << PrintableText(key.Text()) << ": set " << PrintableText(ValueNameText(name)) << " ("
            << RegistryTypeName(*type) << ", " << data.size() << " bytes)\n";
  return kExitSuccess;
}

// --- delete ----------------------------------------------------------------------------

// The values and keys of a subtree, for the question before deleting it.
struct SubtreeSize {
  size_t keys = 0;
  size_t values = 0;
};

LSTATUS MeasureSubtree(const RegistryKeyName& key, SubtreeSize& size) {
  RegistryFile file;
  const LSTATUS status = ReadRegistryFile(key, file);
  size.keys = file.keys.size();
  for (const RegistryFileKey& entry : file.keys) size.values += entry.values.size();
  return status;
}

int RunDelete(const std::vector<std::string>& words) {
  Arguments args(words, {{"--yes", false}});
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
    // Asking or refusing to, a key that is not there is the answer first.
    const bool yes = args.Has("--yes");
    SubtreeSize size;
    status = yes ? ERROR_SUCCESS : MeasureSubtree(key, size);
    if (status == ERROR_SUCCESS && NeedsAsking(yes, "deleting a key")) {
      std::cerr
          << PrintableText(key.Text()) << " holds " << size.values << (size.values == 1 ? " value" : " values")
          << " in " << size.keys << (size.keys == 1 ? " key" : " keys")
          << " (itself and those below it); 'mavstorage reg export KEY --json FILE' keeps a copy that 'mavstorage "
             "reg import FILE' brings back.\n";
      if (!AskToGoOn("Delete " + PrintableText(key.Text()) + " and everything below it?")) {
        std::cerr << "mavstorage reg delete: nothing was deleted\n";
        return kExitNegative;
      }
    }
    if (status == ERROR_SUCCESS) status = RegDeleteTreeW(key.root, key.subKey.c_str());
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

// Prints the key and everything below it, read in one read of its hive (the printing comes
// after, so that a reader held up on its output never holds writers back).
LSTATUS ExportKey(const RegistryKeyName& key, bool first) {
  RegistryFile file;
  const LSTATUS status = RegRunReadTransaction(key.root, [&] { return ReadRegistryFile(key, file); });
  if (status != ERROR_SUCCESS) return status;
  for (const RegistryFileKey& entry : file.keys) {
    if (!first || &entry != &file.keys.front()) std::cout << '\n';
    PrintKey(entry.path.empty() ? key : key.Child(entry.path), entry.values);
  }
  return ERROR_SUCCESS;
}

// The key's subtree as one state of its hive, in the file that reg import reads.
int ExportToFile(const RegistryKeyName& key, const std::string& path) {
  if (key.root == HKEY_CLASSES_ROOT)
    throw UsageError(
        "HKEY_CLASSES_ROOT is a view of two hives and cannot be imported: export HKLM\\Software\\Classes or "
        "HKCU\\Software\\Classes");
  RegistryFile file;
  const LSTATUS status = RegRunReadTransaction(key.root, [&] { return ReadRegistryFile(key, file); });
  if (status == ERROR_FILE_NOT_FOUND) {
    std::cerr << "mavstorage reg export: no key " << PrintableText(key.Text()) << '\n';
    return kExitNegative;
  }
  if (status != ERROR_SUCCESS) {
    PrintFailure("reg export", PrintableText(key.Text()), FromWin32(status));
    return kExitFailure;
  }
  std::ostringstream text;
  WriteRegistryFile(text, file);
  if (path == "-") {
    std::cout << text.str() << std::flush;
    return std::cout ? kExitSuccess : kExitFailure;
  }
  // Written beside the file and renamed over it, so that FILE is never half a copy.
  std::string partial = path + ".XXXXXX";
  const int fd = mkstemp(partial.data());
  bool written = fd >= 0;
  int error = errno;
  if (written) {
    const std::string& bytes = text.str();
    for (size_t done = 0; written && done < bytes.size();) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      written = wrote > 0;
      error = errno;
      if (written) done += static_cast<size_t>(wrote);
    }
    // mkstemp's mode stays: the owner's only, as a key may hold a connection string.
    if (written && ::fsync(fd) != 0) {
      written = false;
      error = errno;
    }
    ::close(fd);
    if (written && std::rename(partial.c_str(), path.c_str()) != 0) {
      written = false;
      error = errno;
    }
    if (!written) std::remove(partial.c_str());
  }
  if (!written) {
    std::cerr << "mavstorage reg export: cannot write " << PrintableText(path) << ": " << std::strerror(error) << '\n';
    return kExitFailure;
  }
  size_t values = 0;
  for (const RegistryFileKey& entry : file.keys) values += entry.values.size();
  std::cout << "exported " << PrintableText(key.Text()) << " to " << PrintableText(path) << ": " << file.keys.size()
            << (file.keys.size() == 1 ? " key, " : " keys, ") << values << (values == 1 ? " value\n" : " values\n");
  return kExitSuccess;
}

int RunExport(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", true}});
  const auto& positional = args.Positional({"KEY"}, 0);
  if (args.Has("--json")) {
    if (positional.empty()) throw UsageError("--json FILE exports one key: name it");
    return ExportToFile(ParseRegistryKeyName(positional[0]), args.Value("--json"));
  }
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

// The help is a raw string, so the backslashes of registry paths stand as they are. It ends at the
// first closing parenthesis followed by a double quote, a pair that must not occur in the text
// itself.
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
    "reg delete", "reg delete KEY [NAME] [--yes] [--json]",
    "delete a registry value, or a key with everything below it",
    R"(With NAME the value is deleted ("" or "@" is the default value); without it, KEY and all
its subkeys and values. A hive itself (HKLM alone) is never deleted.

A whole key cannot be brought back: first it says on standard error how many keys and values
go, and asks. Without a terminal on standard input it asks nothing and refuses (exit 2)
unless --yes is given. 'reg export KEY --json FILE' keeps a copy that 'reg import' restores.

Options:
  --yes    delete the key without asking

Exit: 0 deleted, 1 no such key or value, or not confirmed, 2 no --yes and no terminal to ask
on, 3 the registry failed.)",
    RunDelete};

const Command kRegExportCommand = {
    "reg export", "reg export [KEY] [--json FILE]", "print a key and everything below it, or save it to a file",
    R"(Prints every key of the subtree with its values, one key after another, as reg query
shows one key. Without KEY, all of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (HKEY_CLASSES_ROOT
is a view of their Software\Classes keys). Control characters in names and strings are
written as C escapes (\n, \t, \x01).

Options:
  --json FILE  save KEY and everything below it, as one state of the registry, to FILE
               ("-" for standard output) for 'reg import': {"format", "key", "keys": [{"path",
               "values": [{"name", "type", "data"}]}]}, every key (an empty one too) before
               those below it, path relative to KEY, type as reg query names it, data the
               bytes as stored in hex digits. FILE is replaced whole or not at all, and
               only its owner may read it. KEY is needed and may not be below HKCR (export
               its HKLM or HKCU side).

Exit: 0 printed or saved, 1 no such key, 2 --json without KEY, 3 the registry or FILE failed.)",
    RunExport};

}  // namespace mavstorage
