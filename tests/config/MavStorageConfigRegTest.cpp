// The stored layout in the registry: which raw values a read takes, what a commit writes,
// and that a commit killed at any moment leaves the old layout or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/MavStorageConfigReg.h"
#include "platform/ComError.h"
#include "platform/RegKey.h"
#include "support/AppLogRecorder.h"
#include "support/TestSupport.h"

namespace {

using Layout = std::vector<std::pair<std::u16string, LONG>>;

// Copies the layout into values that compare with ==, index order kept; a null path counts as an
// empty one, and each string handed out is freed once copied.
Layout LocationsOf(const CMavStorageConfigBase& config) {
  Layout layout;
  for (ULONG i = 0; i < config.GetLocationCount(); ++i) {
    StorageLocation out{nullptr, 0};
    EXPECT_TRUE(config.GetLocation(i, out));
    layout.emplace_back(out.path ? out.path : u"", out.type);
    SysFreeString(out.path);
  }
  return layout;
}

// A raw value as a registry writer might have left it.
struct RawValue {
  std::u16string name;
  DWORD type;
  // Exactly what is stored, with a terminator only if the bytes hold one.
  std::vector<BYTE> bytes;
};

// Takes the NUL along, as a well-formed text value has it: "D:" becomes (2 + 1) * 2 = 6 bytes.
RawValue Text(std::u16string name, const std::u16string& text, DWORD type = REG_SZ) {
  const BYTE* data = reinterpret_cast<const BYTE*>(text.c_str());
  return RawValue{std::move(name), type, std::vector<BYTE>(data, data + (text.size() + 1) * 2)};
}

// Adds nothing to the bytes, so a case can store an odd length, a missing terminator or no data at
// all.
RawValue Bytes(std::u16string name, DWORD type, std::vector<BYTE> bytes) {
  return RawValue{std::move(name), type, std::move(bytes)};
}

RawValue Dword(std::u16string name, DWORD value) {
  const BYTE* data = reinterpret_cast<const BYTE*>(&value);
  return RawValue{std::move(name), REG_DWORD, std::vector<BYTE>(data, data + 4)};
}

// What Commit raised, or S_OK.
HRESULT CommitResult(CMavStorageConfigBase& config) {
  // Commit reports a failure by raising _com_error; its code is returned so that a case can
  // compare it with the one it expects.
  try {
    config.Commit();
    return S_OK;
  } catch (const _com_error& error) {
    return error.Error();
  }
}

// Works on the real key path of the machine hive: each test starts without the key, stores raw
// values beside the class under test and looks at the raw values it leaves, so that a fault shared
// by Read and Commit cannot hide itself.
class MavStorageConfigReg : public ::testing::Test {
 protected:
  void SetUp() override {
    // A spawned child runs this set-up too. Were it to delete the key, it would remove the layout
    // its parent has just committed, and the kill test would find an empty store.
    if (mav::test::ChildRole().empty()) RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStorageConfigKey);
  }

  // Makes the key if it is missing and adds to what it holds; an empty list leaves just the key.
  void Store(const std::vector<RawValue>& values) {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kStorageConfigKey), ERROR_SUCCESS);
    for (const RawValue& value : values) {
      ASSERT_EQ(RegSetValueExW(key, value.name.c_str(), 0, value.type, value.bytes.data(),
                               static_cast<DWORD>(value.bytes.size())),
                ERROR_SUCCESS);
    }
  }

  // Sorted, so that the expectations do not hang on the order of enumeration. A missing key gives
  // an empty list, the same as a key without values.
  std::vector<std::u16string> StoredNames() {
    std::vector<std::u16string> names;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, KEY_READ) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      // Set anew each round, because the call takes the buffer's size in it and returns the name's
      // length.
      DWORD length = 256;
      if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The stored value's type and bytes; type REG_NONE when it is missing.
  RawValue Stored(const std::u16string& name) {
    CRegKey key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, KEY_READ), ERROR_SUCCESS);
    // The buffer starts larger than the values the tests store and is cut to the size the query
    // returns, so bytes compares exactly.
    RawValue value{name, REG_NONE, std::vector<BYTE>(4096)};
    DWORD size = 4096;
    if (key.QueryValue(name.c_str(), &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
      value.type = REG_NONE;
      size = 0;
    }
    value.bytes.resize(size);
    return value;
  }
};

TEST_F(MavStorageConfigReg, TheConstructorMakesTheKey) {
  CMavStorageConfigReg config;
  CRegKey key;
  // The path is written out instead of using kStorageConfigKey, so that a change of the constant
  // shows here.
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig", KEY_READ), ERROR_SUCCESS);
}

// Each case stores raw values and reads them into a configuration that already holds others. Index
// locations come first, as type 2; content locations are type 3 when there is no index value and
// type 1 when there is one. A missing or unreadable value ends its list, while an empty text is
// passed over and the list goes on.
TEST_F(MavStorageConfigReg, ReadTakesOnlyReadableValues) {
  const std::u16string longest(259, u'x');  // fits with its NUL
  // With its NUL this makes 261 units, one more than the read takes.
  const std::u16string tooLong(260, u'y');
  struct Case {
    const char* what;
    std::vector<RawValue> values;
    std::u16string folder;
    DWORD leaveSpaceFree;  // 77 when the value is not taken
    Layout locations;
  };
  // An index value counts even when its text is empty: IndexLocation0 = "" adds no location, yet
  // Location0 = "D:" then reads as type 1 and not 3.
  const std::vector<Case> cases = {
      {"nothing stored", {}, u"", 77, {}},
      {"two content locations",
       {Text(u"Location0", u"D:"), Text(u"Location1", u"E:\\")},
       u"",
       77,
       {{u"D:", 3}, {u"E:", 3}}},
      {"index list first, then content only",
       {Text(u"Location0", u"D:"), Text(u"Location1", u"E:"), Text(u"IndexLocation0", u"I:")},
       u"",
       77,
       {{u"I:", 2}, {u"D:", 1}, {u"E:", 1}}},
      {"a gap ends the list", {Text(u"Location0", u"D:"), Text(u"Location2", u"F:")}, u"", 77, {{u"D:", 3}}},
      {"a DWORD ends the list", {Dword(u"Location0", 5), Text(u"Location1", u"E:")}, u"", 77, {}},
      {"an empty string is read but not added",
       {Bytes(u"Location0", REG_SZ, {0, 0}), Text(u"Location1", u"E:")},
       u"",
       77,
       {{u"E:", 3}}},
      {"no data reads as empty", {Bytes(u"Location0", REG_SZ, {}), Text(u"Location1", u"E:")}, u"", 77, {{u"E:", 3}}},
      {"an empty index value still counts",
       {Text(u"IndexLocation0", u""), Text(u"Location0", u"D:")},
       u"",
       77,
       {{u"D:", 1}}},
      {"expand strings are taken literally",
       {Text(u"Location0", u"%SystemDrive%\\v", REG_EXPAND_SZ)},
       u"",
       77,
       {{u"%SystemDrive%\\v", 3}}},
      {"an odd length is unreadable", {Bytes(u"Location0", REG_SZ, {'D', 0, ':', 0, 0})}, u"", 77, {}},
      {"no terminator is unreadable", {Bytes(u"Location0", REG_SZ, {'D', 0, ':', 0})}, u"", 77, {}},
      {"a multi-string is unreadable", {Bytes(u"Location0", REG_MULTI_SZ, {'D', 0, 0, 0, 0, 0})}, u"", 77, {}},
      {"259 units fit", {Text(u"Location0", longest)}, u"", 77, {{longest, 3}}},
      {"260 units do not", {Text(u"Location0", tooLong), Text(u"Location1", u"E:")}, u"", 77, {}},
      {"a text ends at its first NUL",
       {Bytes(u"Location0", REG_SZ, {'D', 0, 0, 0, 'X', 0, 0, 0})},
       u"",
       77,
       {{u"D", 3}}},
      {"folder and leave-space-free",
       {Text(u"StorageFolder", u"Video\\", REG_EXPAND_SZ), Dword(u"LeaveSpaceFree", 12)},
       u"Video\\",
       12,
       {}},
      {"unreadable folder and leave-space-free",
       {Bytes(u"StorageFolder", REG_SZ, {'V', 0}), Text(u"LeaveSpaceFree", u"12")},
       u"",
       77,
       {}},
      {"a short DWORD is unreadable", {Bytes(u"LeaveSpaceFree", REG_DWORD, {1, 0})}, u"", 77, {}},
      {"a folder too long", {Text(u"StorageFolder", tooLong)}, u"", 77, {}},
      {"eleven locations",
       {Text(u"Location0", u"a"), Text(u"Location1", u"b"), Text(u"Location2", u"c"), Text(u"Location3", u"d"),
        Text(u"Location4", u"e"), Text(u"Location5", u"f"), Text(u"Location6", u"g"), Text(u"Location7", u"h"),
        Text(u"Location8", u"i"), Text(u"Location9", u"j"), Text(u"Location10", u"k")},
       u"",
       77,
       {{u"a", 3},
        {u"b", 3},
        {u"c", 3},
        {u"d", 3},
        {u"e", 3},
        {u"f", 3},
        {u"g", 3},
        {u"h", 3},
        {u"i", 3},
        {u"j", 3},
        {u"k", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStorageConfigKey);
    Store(c.values);
    CMavStorageConfigReg config;
    // Filled before the read, so that what it replaces shows: the folder and Z: are gone in every
    // case, even when nothing is stored, whereas 77 stays unless a readable value takes its place.
    config.SetStorageFolder(u"before");
    config.SetLeaveSpaceFree(77);
    config.AddLocation(StorageLocation{const_cast<char16_t*>(u"Z:"), 3});
    config.Read();
    EXPECT_EQ(config.GetStorageFolder(), c.folder);
    EXPECT_EQ(config.GetLeaveSpaceFree(), c.leaveSpaceFree);
    EXPECT_EQ(LocationsOf(config), c.locations);
  }
}

TEST_F(MavStorageConfigReg, WithoutRightsAReadIsEmpty) {
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  // No key, and none can be made.
  CMavStorageConfigReg config;
  // Expected back unchanged: a read that cannot open the key still empties the folder and the
  // list, but leaves this number as it was.
  config.SetLeaveSpaceFree(5);
  config.Read();
  EXPECT_EQ(config.GetStorageFolder(), u"");
  EXPECT_EQ(config.GetLeaveSpaceFree(), 5u);
  EXPECT_EQ(config.GetLocationCount(), 0u);
}

TEST_F(MavStorageConfigReg, ReadOnlyRightsReadNothingBecauseTheKeyIsOpenedForWriting) {
  // Stored while the hive can still be written; the scoped variable below makes it read-only until
  // the test ends.
  Store({Text(u"StorageFolder", u"Video"), Dword(u"LeaveSpaceFree", 3), Text(u"Location0", u"D:")});
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  CMavStorageConfigReg config;
  config.Read();
  EXPECT_EQ(config.GetStorageFolder(), u"");
  // The 0 is the number of a new configuration, not the stored 3, which shows that the read took
  // nothing.
  EXPECT_EQ(config.GetLeaveSpaceFree(), 0u);
  EXPECT_EQ(config.GetLocationCount(), 0u);
  // Nor can it commit, and it says so.
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"E:"), 3});
  EXPECT_EQ(CommitResult(config), E_ACCESSDENIED);
  // Reading the raw value needs no right to write, so this shows the old location untouched by the
  // failed commit.
  EXPECT_EQ(Stored(u"Location0").bytes, Text(u"", u"D:").bytes);
}

TEST_F(MavStorageConfigReg, ACommitThatCannotWriteRaisesItsCodeWithOneLine) {
  Store({Text(u"StorageFolder", u"Video"), Dword(u"LeaveSpaceFree", 3), Text(u"Location0", u"D:")});
  CMavStorageConfigReg config;
  // Read before the hive turns read-only, since Read opens the key for writing and would otherwise
  // leave nothing to commit in the first round.
  config.Read();
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  // The first round writes the layout just read, the second removes it after Clear; both must fail
  // alike and leave all three values in place.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "removing the layout" : "writing one");
    if (empty) config.Clear();
    // A new recorder each round, so that the count of one line is that round's own.
    mav::test::RecordingAppLog log;
    mav::test::ScopedAppLog scoped(&log);
    EXPECT_EQ(CommitResult(config), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_NE(log.Entries()[0].text.find(u"MavStorageConfigReg("), std::u16string::npos);
    EXPECT_NE(log.Entries()[0].text.find(u"-> 0x80070005"), std::u16string::npos);
    EXPECT_EQ(StoredNames(), (std::vector<std::u16string>{u"LeaveSpaceFree", u"Location0", u"StorageFolder"}));
  }
}

TEST_F(MavStorageConfigReg, CommittingNothingWithoutTheKeyHasNothingToRemove) {
  CMavStorageConfigReg config;
  // Deleted after the constructor, which has just made the key; the other way round it would be
  // there again.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStorageConfigKey);
  EXPECT_EQ(CommitResult(config), S_OK);
  // With locations, the missing key is a commit that did not happen.
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"D:"), 3});
  // Commit does not make a missing key anew: with something to write, its absence is an error and
  // not a reason to create it.
  EXPECT_EQ(CommitResult(config), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Removing a layout that is not stored asks nothing of the hive but a read, so a machine
// hive that may not be written commits it; one that is stored there is still a failure.
TEST_F(MavStorageConfigReg, AnEmptyLayoutWithNothingStoredCommitsOnAReadOnlyHive) {
  struct Case {
    const char* what;
    // Whether the key is made at all, which is not the same as a key without values.
    bool key;
    std::vector<RawValue> values;
    HRESULT result;
  };
  // What counts as stored is what a commit would remove. Location1 without Location0 lies past the
  // gap that ends the list, so it is not part of a layout and the commit succeeds; any one of the
  // four known values makes it fail.
  const std::vector<Case> cases = {
      {"no key", false, {}, S_OK},
      {"a key without values", true, {}, S_OK},
      {"a key with a value of its own", true, {Text(u"Comment", u"kept")}, S_OK},
      {"a list after a gap", true, {Text(u"Location1", u"D:")}, S_OK},
      {"a folder", true, {Text(u"StorageFolder", u"Video")}, E_ACCESSDENIED},
      {"a reserve", true, {Dword(u"LeaveSpaceFree", 3)}, E_ACCESSDENIED},
      {"a location", true, {Text(u"Location0", u"D:")}, E_ACCESSDENIED},
      {"an index location", true, {Text(u"IndexLocation0", u"X:")}, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStorageConfigKey);
    if (c.key) Store(c.values);
    const std::vector<std::u16string> before = StoredNames();
    // Comes after Store, which has to write, and before the configuration, whose constructor would
    // otherwise make the key in the case without one.
    mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
    CMavStorageConfigReg config;
    mav::test::RecordingAppLog log;
    mav::test::ScopedAppLog scoped(&log);
    EXPECT_EQ(CommitResult(config), c.result);
    // A commit with nothing to remove is also silent; a refused one logs a single line.
    EXPECT_EQ(log.Entries().size(), c.result == S_OK ? 0u : 1u);
    EXPECT_EQ(StoredNames(), before);
  }
}

// The read takes a path value of at most 260 units with its NUL: a folder or location of 260
// units or more would be stored and then lost (with the rest of its list), so the commit
// refuses the layout and writes nothing. Units are UTF-16 code units, not characters.
TEST_F(MavStorageConfigReg, CommitRefusesAPathTheReadCouldNotTakeBack) {
  // It lies outside the basic plane, so UTF-16 writes it as a surrogate pair; with it a path can
  // have few characters and still too many units.
  const std::u16string pair = u"\U0001D11E";  // one character, two units
  struct Case {
    const char* what;
    std::u16string folder;
    std::vector<std::u16string> locations;
    bool refused;
  };
  // Every layout but the last has the index location A: first.
  const std::vector<Case> cases = {
      {"a location of 259 units", u"Video", {u"A:", std::u16string(259, u'l')}, false},
      {"a location of 260 units", u"Video", {u"A:", std::u16string(260, u'l'), u"C:"}, true},
      {"259 units in 130 characters",
       u"Video",
       {u"A:", std::u16string(1, u'l') +
                   [&] {
                     std::u16string text;
                     // 129 pairs are 258 units, and the "l" before them makes 259, the most that
                     // fits.
                     for (int i = 0; i < 129; ++i) text += pair;
                     return text;
                   }()},
       false},
      {"260 units in 130 characters",
       u"Video",
       {u"A:",
        [&] {
          std::u16string text;
          // 130 pairs are 260 units: as many characters as in the case before, but one unit too
          // many.
          for (int i = 0; i < 130; ++i) text += pair;
          return text;
        }()},
       true},
      {"a storage folder of 259 units", std::u16string(259, u'f'), {u"A:", u"B:"}, false},
      {"a storage folder of 260 units", std::u16string(260, u'f'), {u"A:"}, true},
      {"a long folder is not written without locations", std::u16string(300, u'f'), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStorageConfigKey);
    // An older layout that differs from the new one in every value, so that a refused commit can
    // be seen to have changed none of them.
    Store({Text(u"StorageFolder", u"Old"), Dword(u"LeaveSpaceFree", 3), Text(u"Location0", u"D:"),
           Text(u"IndexLocation0", u"I:")});
    CMavStorageConfigReg config;
    config.SetStorageFolder(c.folder.c_str());
    config.SetLeaveSpaceFree(9);
    for (const std::u16string& path : c.locations)
      config.AddLocation(StorageLocation{const_cast<char16_t*>(path.c_str()), path == u"A:" ? 2 : 3});
    mav::test::RecordingAppLog log;
    mav::test::ScopedAppLog scoped(&log);
    const HRESULT result = CommitResult(config);
    // A second object, so that what is compared comes from the registry and not from the memory of
    // the one that committed.
    CMavStorageConfigReg back;
    back.Read();
    if (c.refused) {
      EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
      // ERROR_FILENAME_EXCED_RANGE is 206, or 0xCE, and HRESULT_FROM_WIN32 puts 0x8007 above it.
      EXPECT_EQ(static_cast<uint32_t>(result), 0x800700CEu);
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_NE(log.Entries()[0].text.find(u"-> 0x800700ce"), std::u16string::npos);
      EXPECT_EQ(back.GetStorageFolder(), u"Old") << "nothing written";
      EXPECT_EQ(LocationsOf(back), (Layout{{u"I:", 2}, {u"D:", 1}}));
      EXPECT_EQ(StoredNames(),
                (std::vector<std::u16string>{u"IndexLocation0", u"LeaveSpaceFree", u"Location0", u"StorageFolder"}));
    } else {
      EXPECT_EQ(result, S_OK);
      EXPECT_EQ(log.Entries().size(), 0u);
      // The read gives the index location first and the rest in their order. They were added as
      // type 3 but come back as 1, because an index location is stored beside them.
      Layout expected;
      if (!c.locations.empty()) expected.push_back({u"A:", 2});
      for (const std::u16string& path : c.locations)
        if (path != u"A:") expected.push_back({path, 1});
      EXPECT_EQ(LocationsOf(back), expected) << "read back whole";
      // Without locations the commit removes the old folder and does not write the new one, which
      // is why 300 units are no obstacle there.
      EXPECT_EQ(back.GetStorageFolder(), c.locations.empty() ? u"" : c.folder);
    }
  }
}

// Types 2 and 0 go to the index list, 3 and 1 to the content list, each numbered from 0 in the
// order added: J: is the fourth location but becomes IndexLocation1.
TEST_F(MavStorageConfigReg, CommitWritesTheValuesAndReadsBack) {
  CMavStorageConfigReg config;
  config.SetStorageFolder(u"Video\\");
  config.SetLeaveSpaceFree(1234);
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"I:\\"), 2});
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"D:"), 3});
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"E:"), 1});
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"J:"), 0});
  config.Commit();

  EXPECT_EQ(StoredNames(), (std::vector<std::u16string>{u"IndexLocation0", u"IndexLocation1", u"LeaveSpaceFree",
                                                        u"Location0", u"Location1", u"StorageFolder"}));
  RawValue folder = Stored(u"StorageFolder");
  EXPECT_EQ(folder.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(folder.bytes, Text(u"", u"Video\\").bytes);  // (6 + 1) * 2 bytes with the NUL
  RawValue leave = Stored(u"LeaveSpaceFree");
  EXPECT_EQ(leave.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(leave.bytes, Dword(u"", 1234).bytes);
  EXPECT_EQ(Stored(u"IndexLocation0").bytes, Text(u"", u"I:").bytes);
  EXPECT_EQ(Stored(u"IndexLocation1").bytes, Text(u"", u"J:").bytes);
  EXPECT_EQ(Stored(u"Location0").bytes, Text(u"", u"D:").bytes);
  EXPECT_EQ(Stored(u"Location1").type, static_cast<DWORD>(REG_SZ));

  CMavStorageConfigReg back;
  back.Read();
  EXPECT_EQ(back.GetStorageFolder(), u"Video\\");
  EXPECT_EQ(back.GetLeaveSpaceFree(), 1234u);
  // The store keeps neither the exact types nor the order across the two lists: J: went in last as
  // type 0 and comes back second as type 2, and D: turns from 3 into 1.
  EXPECT_EQ(LocationsOf(back), (Layout{{u"I:", 2}, {u"J:", 2}, {u"D:", 1}, {u"E:", 1}}));
}

TEST_F(MavStorageConfigReg, CommitTypesTwoAndThreeReadBackAsTwoAndOne) {
  CMavStorageConfigReg config;
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"I:"), 2});
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"D:"), 3});
  config.Commit();
  // The folder and the reserve are written although neither was set.
  EXPECT_EQ(StoredNames(),
            (std::vector<std::u16string>{u"IndexLocation0", u"LeaveSpaceFree", u"Location0", u"StorageFolder"}));
  EXPECT_EQ(Stored(u"StorageFolder").bytes, Text(u"", u"").bytes);  // written even when empty
  // Reads into the object that committed: its own list is replaced, not added to.
  config.Read();
  EXPECT_EQ(LocationsOf(config), (Layout{{u"I:", 2}, {u"D:", 1}}));
}

TEST_F(MavStorageConfigReg, CommitDeletesOnlyTheListsUpToTheirFirstGap) {
  // Location2 lies behind the missing Location1, and Other is a name the layout does not use; both
  // have to outlast the commit.
  Store({Text(u"StorageFolder", u"Old"), Dword(u"LeaveSpaceFree", 3), Text(u"Location0", u"D:"),
         Text(u"Location2", u"F:"), Text(u"IndexLocation0", u"I:"), Text(u"Other", u"kept")});
  CMavStorageConfigReg config;
  config.Read();
  EXPECT_EQ(LocationsOf(config), (Layout{{u"I:", 2}, {u"D:", 1}}));
  config.Clear();
  config.Commit();
  // No locations: the known values go and none are written; what lies past a gap stays.
  EXPECT_EQ(StoredNames(), (std::vector<std::u16string>{u"Location2", u"Other"}));
  CMavStorageConfigReg back;
  back.Read();
  // Location2 is still stored, but a read starts at Location0 and stops there.
  EXPECT_EQ(back.GetLocationCount(), 0u);
  EXPECT_EQ(back.GetStorageFolder(), u"");
}

// Two layouts a writer commits in turn; they differ in every value and in the number of
// list values, so that any mix or any emptied store shows.
void SetLayout(CMavStorageConfigBase& config, int which) {
  // Clear leaves the reserve as it is, so both branches must set it; otherwise the number of the
  // layout before would be carried over.
  config.Clear();
  if (which == 0) {
    config.SetStorageFolder(u"Old");
    config.SetLeaveSpaceFree(100);
    for (const char16_t* path : {u"A:", u"B:", u"C:", u"D:", u"E:", u"F:"}) {
      config.AddLocation(StorageLocation{const_cast<char16_t*>(path), 3});
    }
  } else {
    config.SetStorageFolder(u"New");
    config.SetLeaveSpaceFree(200);
    config.AddLocation(StorageLocation{const_cast<char16_t*>(u"X:"), 2});
    config.AddLocation(StorageLocation{const_cast<char16_t*>(u"Y:"), 2});
    config.AddLocation(StorageLocation{const_cast<char16_t*>(u"Z:"), 1});
  }
}

// Starts its own program again as a child that commits the two layouts in turn without end, kills
// it after a random pause and reads what is left, sixty times over. Each round must find one
// layout whole, whichever it is.
TEST_F(MavStorageConfigReg, AKilledCommitLeavesTheOldLayoutOrTheNewOne) {
  if (mav::test::ChildRole() == "committer") {
    CMavStorageConfigReg config;
    // Begins with layout 1, so that the child's first commit already changes the layout 0 that the
    // parent stored. The loop ends only by the kill.
    for (int round = 1;; ++round) {
      SetLayout(config, round % 2);
      config.Commit();
    }
  }
  CMavStorageConfigReg expected[2];
  SetLayout(expected[0], 0);
  SetLayout(expected[1], 1);
  // Gives a child that is killed before its first commit a whole layout to leave behind.
  expected[0].Commit();
  // A fixed seed repeats the same pauses in each run, though where in a commit a kill falls still
  // depends on scheduling.
  std::mt19937 random(6);
  // In microseconds, so 1 to 40 milliseconds: a kill may come while the child is starting or in
  // the midst of its commits.
  std::uniform_int_distribution<int> pause(1000, 40000);
  // Counts the rounds that found each layout. The last check needs layout 1 at least once, for
  // children that never got to commit would pass every round.
  int seen[2] = {0, 0};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t child = mav::test::SpawnChild(mav::test::CurrentTestName(), "committer");
    ASSERT_GT(child, 0);
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(child, SIGKILL);
    // Makes sure that the child died by the signal (128 + 9 = 137) and did not end by itself, and
    // that no writer is left while the store is read.
    ASSERT_EQ(mav::test::WaitChild(child), 128 + SIGKILL);
    CMavStorageConfigReg stored;
    stored.Read();
    Layout layout = LocationsOf(stored);
    // The folder names the layout that everything else has to match: "New" beside six locations is
    // a mix and fails. An emptied store counts as layout 0 here, and then fails because its folder
    // is not "Old".
    int which = stored.GetStorageFolder() == u"New" ? 1 : 0;
    ++seen[which];
    EXPECT_EQ(stored.GetStorageFolder(), expected[which].GetStorageFolder());
    EXPECT_EQ(stored.GetLeaveSpaceFree(), expected[which].GetLeaveSpaceFree());
    // The old layout has no index location and so keeps type 3 when read back; in the new one the
    // content location reads as 1.
    EXPECT_EQ(layout, which == 0 ? (Layout{{u"A:", 3}, {u"B:", 3}, {u"C:", 3}, {u"D:", 3}, {u"E:", 3}, {u"F:", 3}})
                                 : (Layout{{u"X:", 2}, {u"Y:", 2}, {u"Z:", 1}}));
    // Stops at the first bad round, before another child writes over the store.
    if (HasFailure()) return;
  }
  // The kills fell on both sides of commits.
  EXPECT_GT(seen[1], 0);
}

}  // namespace
