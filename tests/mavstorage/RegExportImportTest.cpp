// mavstorage reg export --json and reg import: a key with every kind of value and name saved,
// deleted and brought back byte for byte, and files that are wrong in any way changing nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ToolRun.h"
#include "platform/RegKey.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

class MavstorageRegFile : public PrivateRootTest {};

// Two lower-case digits for each byte, in memory order and high half first, so a UTF-16 "k" on a
// little-endian machine reads "6b00". NULs, control characters and odd lengths stay visible in a
// snapshot.
std::string Hex(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    // Taken as unsigned because a plain char may be signed: 0xff would become -1 and index before
    // the digits.
    const unsigned char b = static_cast<const unsigned char*>(bytes)[i];
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Every key below subKey of HKLM with every value's name, type and bytes, read with the
// registry's own calls; "<missing>" when the key is not there.
std::string Snapshot(const std::u16string& subKey) {
  // Values and subkeys stand in the order the registry lists them and are not sorted, so two
  // snapshots are equal only when that order is the same too.
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, subKey.c_str(), KEY_READ) != ERROR_SUCCESS) return "<missing>\n";
  std::string text = "[" + Hex(subKey.data(), subKey.size() * 2) + "]\n";
  for (DWORD i = 0;; ++i) {
    char16_t name[1024];
    // length goes in as the buffer's size and comes out as the name's length without its NUL, so
    // it is set anew for each value. The data pointer of this call is null: it only learns the
    // size.
    DWORD length = 1024, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    // The spare byte keeps data() from being null for an empty value, as a null buffer would only
    // ask for the size. got still offers just the value's own size.
    std::vector<BYTE> data(size + 1);
    DWORD got = size;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function has
    // to return a string.
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, data.data(), &got), ERROR_SUCCESS);
    text += "  " + Hex(name, length * 2) + " " + std::to_string(type) + " " + Hex(data.data(), got) + "\n";
  }
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD length = 512;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, length);
  }
  // The recursion needs the names alone, so the key is closed first and no handle stays open for
  // each level.
  key.Close();
  for (const auto& subkey : subkeys) text += Snapshot(subKey + u"\\" + subkey);
  return text;
}

// Stores the bytes as given and adds no terminator, which lets a REG_SZ have an odd size or no
// NUL. A failed ASSERT leaves only this helper: the calling test is marked as failed but goes on.
void SetBytes(const std::u16string& subKey, const std::u16string& name, DWORD type, const std::string& bytes) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, subKey.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(key.SetValue(name.c_str(), type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
}

// The text's UTF-16 units as raw bytes in the machine's order. A NUL is there only when the string
// itself holds one: "no NUL" gives 12 bytes.
std::string Units(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Both constants name one key, the first relative to HKEY_LOCAL_MACHINE for the calls made here,
// the second as the tool takes it. Change them together.
const std::u16string kKey = u"SOFTWARE\\Saved";
const std::string kKeyText = "HKLM\\SOFTWARE\\Saved";

TEST_F(MavstorageRegFile, AKeyWithEveryKindOfValueComesBackByteForByte) {
  std::string binary;
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  // The counts passed to std::u16string keep the NULs in: "one\0two\0\0" is 9 units, while the
  // literal alone would end after "one". Some rows pair a type with data that does not fit it,
  // such as a REG_DWORD of three bytes, since the round trip must keep the bytes as they are and
  // not as their type would have them. The last two rows also make subkeys.
  const struct {
    std::u16string key;
    std::u16string name;
    DWORD type;
    std::string bytes;
  } values[] = {
      {kKey, u"", REG_SZ, Units(std::u16string(u"the default\0", 12))},
      {kKey, u"Text", REG_SZ, Units(std::u16string(u"D:\\Video\0", 9))},
      {kKey, u"Empty", REG_SZ, ""},
      {kKey, u"Odd", REG_SZ, "abc"},
      {kKey, u"Unterminated", REG_SZ, Units(u"no NUL")},
      {kKey, u"Inner NUL", REG_SZ, Units(std::u16string(u"a\0b\0", 4))},
      {kKey, u"Expand", REG_EXPAND_SZ, Units(std::u16string(u"%MAV_ROOT%\\x\0", 13))},
      {kKey, u"Multi", REG_MULTI_SZ, Units(std::u16string(u"one\0two\0\0", 9))},
      {kKey, u"Binary", REG_BINARY, binary},
      {kKey, u"No bytes", REG_BINARY, ""},
      {kKey, u"Dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {kKey, u"Short dword", REG_DWORD, std::string("\x01\x02\x03", 3)},
      {kKey, u"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x80", 8)},
      {kKey, u"None", REG_NONE, std::string("\x00\x01", 2)},
      {kKey, u"None empty", REG_NONE, ""},
      {kKey, u"Unnamed type", 0x12345678, "x"},
      {kKey, u"\"quoted\" \\ back\\slash / @", REG_SZ, Units(std::u16string(u"q\0", 2))},
      {kKey, u"@", REG_DWORD, std::string(4, '\0')},
      {kKey, u"tab\tline\nbell\x01 \u00e9 \U0001F3A5", REG_SZ, Units(std::u16string(u"\n\"\\\u00e9\U0001F3A5\0", 7))},
      {kKey + u"\\sub key \u00e9\x01", u"v", REG_DWORD, std::string(4, '\xff')},
      {kKey + u"\\a\\b\\c", u"", REG_BINARY, ""},
  };
  for (const auto& value : values) SetBytes(value.key, value.name, value.type, value.bytes);
  // A key without values, and one whose only child is empty.
  CRegKey empty;
  // Adds two keys that hold no value, which a file listing keys only through their values would
  // lose.
  ASSERT_EQ(empty.Create(HKEY_LOCAL_MACHINE, (kKey + u"\\empty\\emptier").c_str()), ERROR_SUCCESS);
  empty.Close();
  const std::string saved = Snapshot(kKey);

  TempFolder folder;
  const std::string file = folder / "saved.json";
  ToolResult exported = RunTool({"reg", "export", kKeyText, "--json", file});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // The seven keys are Saved, sub key, a, a\b, a\b\c, empty and empty\emptier, so keys made only
  // as parents count too. The 21 values are the rows of the table: a new row changes this line and
  // the import's.
  EXPECT_EQ(exported.out, "exported HKEY_LOCAL_MACHINE\\SOFTWARE\\Saved to " + file + ": 7 keys, 21 values\n");
  const std::string firstFile = ReadFileText(file);
  // With "-" the JSON goes to standard output, and the comparison also fails if the summary line
  // is mixed into it.
  EXPECT_EQ(RunTool({"reg", "export", kKeyText, "--json", "-"}).out, firstFile);

  ToolResult deleted = RunTool({"reg", "delete", kKeyText, "--yes"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  // Without this check, leftovers of an incomplete delete could make the snapshot after the import
  // match.
  ASSERT_EQ(Snapshot(kKey), "<missing>\n");

  ToolResult imported = RunTool({"reg", "import", file});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported HKEY_LOCAL_MACHINE\\SOFTWARE\\Saved: 7 keys, 21 values\n");
  EXPECT_EQ(Snapshot(kKey), saved);
  ASSERT_EQ(RunTool({"reg", "export", kKeyText, "--json", file}).exitCode, 0);
  EXPECT_EQ(ReadFileText(file), firstFile);
}

TEST_F(MavstorageRegFile, ImportKeepsWhatTheFileDoesNotNameAndReplacesWhatItDoes) {
  SetBytes(kKey, u"Kept", REG_SZ, "k");
  SetBytes(kKey, u"Replaced", REG_DWORD, std::string(4, '\0'));
  TempFolder folder;
  const std::string file = folder / "f.json";
  // In the raw string the doubled backslash is JSON's escape for a single one. The file spells
  // "replaced" in lower case, so the import has to find the existing value without regard to case.
  WriteFileText(file, R"({"format": "mavstorage registry export 1", "key": "HKLM\\SOFTWARE\\Saved", "keys": [
      {"path": "", "values": [{"name": "replaced", "type": "REG_BINARY", "data": "FF00"}]}]})");
  ToolResult imported = RunTool({"reg", "import", file});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // The first spelling of a name stays, as the registry keeps it.
  EXPECT_EQ(Snapshot(kKey), "[" + Hex(kKey.data(), kKey.size() * 2) + "]\n  " + Hex(u"Kept", 8) + " 1 6b\n  " +
                                Hex(u"Replaced", 16) + " 3 ff00\n");
}

TEST_F(MavstorageRegFile, AFileThatIsWrongInAnyWayChangesNothing) {
  SetBytes(u"SOFTWARE\\Other", u"v", REG_SZ, "o");
  const std::string before = Snapshot(u"SOFTWARE");
  // Leaves the "keys" array open: the cases that use it add their entries and the closing
  // brackets, except "cut short", which is meant to end early.
  const std::string head = R"({"format": "mavstorage registry export 1", "key": "HKLM\\SOFTWARE\\New", "keys": [)";
  // The first keys are good, so only a transaction keeps them out.
  const std::string good = R"({"path": "", "values": [{"name": "a", "type": "REG_SZ", "data": "6100"}]}, )";
  // message is a piece of text looked for in the error output. Places count from zero, so after
  // good, which is keys[0], a faulty entry is reported as keys[1]. Exit code 2 stands for a file
  // that is wrong in itself, 3 for one the registry refuses, as with the last row's key name of
  // 256 characters, one over the registry's limit of 255.
  const struct {
    const char* what;
    std::string text;
    int exitCode;
    const char* message;
  } cases[] = {
      {"empty", "", 2, "not JSON"},
      {"cut short", head + good, 2, "not JSON"},
      {"an array", "[]", 2, "the file is not an object"},
      {"another format", R"({"format": "regedit 5", "key": "HKLM\\X", "keys": []})", 2, "\"format\""},
      {"an unknown member", head + good + R"({"path": "b", "values": [], "extra": 1}]})", 2,
       "unknown member \"extra\""},
      {"no values", head + good + R"({"path": "b"}]})", 2, "keys[1]: no \"values\""},
      {"a bad root", R"({"format": "mavstorage registry export 1", "key": "HKXX\\Y", "keys": []})", 2, "\"key\""},
      {"the classes view", R"({"format": "mavstorage registry export 1", "key": "HKCR\\Y", "keys": []})", 2,
       "HKEY_CLASSES_ROOT"},
      {"an unknown type", head + good + R"({"path": "b", "values": [{"name": "x", "type": "REG_LINK", "data": ""}]}]})",
       2, "\"REG_LINK\" is not a registry type"},
      {"a known type by number",
       head + good + R"({"path": "b", "values": [{"name": "x", "type": "0x00000001", "data": ""}]}]})", 2,
       "is not a registry type"},
      {"odd hex", head + good + R"({"path": "b", "values": [{"name": "x", "type": "REG_BINARY", "data": "abc"}]}]})", 2,
       "pairs of hex digits"},
      {"not hex", head + good + R"({"path": "b", "values": [{"name": "x", "type": "REG_BINARY", "data": "zz"}]}]})", 2,
       "pairs of hex digits"},
      {"data as a number",
       head + good + R"({"path": "b", "values": [{"name": "x", "type": "REG_DWORD", "data": 1}]}]})", 2,
       "\"data\" is not string"},
      {"a value twice",
       head +
           R"({"path": "", "values": [{"name": "a", "type": "REG_SZ", "data": ""}, {"name": "A", "type": "REG_SZ", "data": ""}]}]})",
       2, "the value \"A\" is there twice"},
      {"a key twice", head + good + R"({"path": "b", "values": []}, {"path": "B", "values": []}]})", 2,
       "the key \"B\" is there twice"},
      {"an empty key name", head + good + R"({"path": "b\\\\c", "values": []}]})", 2, "empty key name"},
      {"a lone surrogate", head + good + R"({"path": "\ud800", "values": []}]})", 2, "not JSON"},
      // The registry's names end at a NUL: both would be written as one name, "a".
      {"a NUL in a value name",
       head +
           R"({"path": "", "values": [{"name": "a\u0000x", "type": "REG_SZ", "data": ""}, {"name": "a\u0000y", "type": "REG_SZ", "data": ""}]}]})",
       2, "keys[0].values[0]: \"name\" has a NUL character in it"},
      {"a NUL in a key name",
       head + good + R"({"path": "b\u0000x", "values": []}, {"path": "b\u0000y", "values": []}]})", 2,
       "keys[1]: \"path\" has a NUL character in it"},
      {"a NUL in the file's key",
       R"({"format": "mavstorage registry export 1", "key": "HKLM\\SOFTWARE\\New\u0000x", "keys": []})", 2,
       "the file: \"key\" has a NUL character in it"},
      {"a number no double holds",
       head + good + R"({"path": "b", "values": [{"name": "x", "type": "REG_DWORD", "data": 1e400}]}]})", 2,
       "a number out of range"},
      {"a member twice", head + good + R"({"path": "b", "path": "c", "values": []}]})", 2,
       "keys[1]: \"path\" is there twice"},
      {"no format", R"({"key": "HKLM\\SOFTWARE\\New", "keys": []})", 2, "the file: no \"format\""},
      {"a value that is no object", head + good + R"({"path": "b", "values": ["x"]}]})", 2,
       "keys[1].values[0] is not an object"},
      {"a value without its data", head + good + R"({"path": "b", "values": [{"name": "x", "type": "REG_SZ"}]}]})", 2,
       "keys[1].values[0]: no \"data\""},
      {"keys as an object", R"({"format": "mavstorage registry export 1", "key": "HKLM\\X", "keys": {}})", 2,
       "the file: \"keys\" is not array"},
      {"a key name the registry refuses",
       head + good + R"({"path": "b", "values": []}, {"path": ")" + std::string(256, 'k') + R"(", "values": []}]})", 3,
       "nothing was imported"},
  };
  TempFolder folder;
  const std::string file = folder / "bad.json";
  // The snapshot is compared after each case, so a key that slips in is reported under the case
  // that left it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileText(file, c.text);
    ToolResult imported = RunTool({"reg", "import", file});
    EXPECT_EQ(imported.exitCode, c.exitCode) << imported.err;
    EXPECT_NE(imported.err.find(c.message), std::string::npos) << imported.err;
    EXPECT_NE(imported.err.find("mavstorage reg import: nothing was imported\n"), std::string::npos) << imported.err;
    EXPECT_EQ(Snapshot(u"SOFTWARE"), before);
  }
  ToolResult missing = RunTool({"reg", "import", folder / "missing.json"});
  EXPECT_EQ(missing.exitCode, 3) << missing.err;
  ToolResult readOnly = RunTool({"reg", "import", file}, {{"MAV_REGISTRY_READONLY", "machine"}});
  EXPECT_EQ(readOnly.exitCode, 3);
}

// The peak resident memory of a run of the program, in bytes, and its exit code.
std::pair<size_t, int> PeakMemory(const std::vector<std::string>& words) {
  // wait4 gives the usage of this one child. RUSAGE_CHILDREN would give the largest of all
  // children waited for so far, and an earlier run could hide the one measured.
  const pid_t child = StartTool(words);
  int status = 0;
  rusage usage = {};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Linux counts ru_maxrss in units of 1024 bytes. A child ended by a signal has no exit code and
  // gives -1, which matches no expected code.
  return {static_cast<size_t>(usage.ru_maxrss) * 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A file of tens of thousands of keys is read as it streams by, never held as a document of
// its own beside the keys it names (that took seven times the file).
TEST_F(MavstorageRegFile, ALargeFileTakesLittleMoreMemoryThanItHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow and quarantine memory would be measured with the program's own";
#endif
  TempFolder folder;
  const std::string file = folder / "large.json";
  {
    // The stream has a block of its own so that its destructor flushes and closes the file before
    // the size is taken and the import reads it.
    std::ofstream out(file, std::ios::binary);
    out << R"({"format": "mavstorage registry export 1", "key": "HKLM\\SOFTWARE\\Large", "keys": [)"
        << R"({"path": "", "values": []})";
    // 100 hex digits are 50 bytes: 24 units of 0x6666 and a NUL. With three such values in each of
    // 40000 keys the file comes to about 19 MB.
    const std::string data = std::string(96, '6') + "0000";
    for (int key = 0; key < 40000; ++key) {
      out << R"(, {"path": "Key)" << key << R"(", "values": [)";
      for (int value = 0; value < 3; ++value)
        out << (value ? ", " : "") << R"({"name": "Value)" << value << R"(", "type": "REG_SZ", "data": ")" << data
            << R"("})";
      out << "]}";
    }
    out << "]}";
  }
  const size_t fileSize = fs::file_size(file);
  // A query for a key that is not there runs the program with next to no data, so its peak is the
  // share to take off the import's.
  const auto [idle, idleExit] = PeakMemory({"reg", "query", "HKLM\\SOFTWARE\\Nowhere"});
  EXPECT_EQ(idleExit, 1);
  const auto [peak, exitCode] = PeakMemory({"reg", "import", file});
  // A failed import could stop early with a small peak and pass the limit below, so the exit code
  // is asserted first.
  ASSERT_EQ(exitCode, 0);
  // The keys and values themselves take about as much as the file; three times is generous.
  EXPECT_LT(peak, idle + 3 * fileSize) << "program alone " << idle << ", file " << fileSize;
  // The last key written to the file: finding it shows that the import went through to the end.
  CRegKey last;
  EXPECT_EQ(last.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Large\\Key39999", KEY_READ), ERROR_SUCCESS);
}

TEST_F(MavstorageRegFile, ExportRefusesWhatCannotBeImportedAndNeverLeavesHalfAFile) {
  SetBytes(kKey, u"v", REG_SZ, "v");
  TempFolder folder;
  const std::string file = folder / "f.json";
  // Exit code 1 means that the key is not there, 2 that the command itself is refused: the import
  // does not take the classes view either.
  EXPECT_EQ(RunTool({"reg", "export", "HKLM\\SOFTWARE\\Nowhere", "--json", file}).exitCode, 1);
  EXPECT_EQ(RunTool({"reg", "export", "HKCR\\CLSID", "--json", file}).exitCode, 2);
  EXPECT_FALSE(PathExists(file));
  ToolResult unwritable = RunTool({"reg", "export", kKeyText, "--json", folder / "no-folder/f.json"});
  EXPECT_EQ(unwritable.exitCode, 3);
  EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
  WriteFileText(file, "older");
  ASSERT_EQ(RunTool({"reg", "export", kKeyText, "--json", file}).exitCode, 0);
  EXPECT_NE(ReadFileText(file).find("\"format\": \"mavstorage registry export 1\""), std::string::npos);
  struct stat status = {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // The mask drops the file type bits. Only the owner may read or write the file, even though an
  // older one stood in its place.
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "a key may hold a secret";
  // f.json is the one entry expected. A temporary file left beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "no partial file";
}

}  // namespace
}  // namespace mav::test
