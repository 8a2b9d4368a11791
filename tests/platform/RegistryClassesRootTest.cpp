// HKEY_CLASSES_ROOT: the user's classes over the machine's, read as one; writes go to the
// user's side where the key is there, else to the machine's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using mav::test::Exists;
using mav::test::Subkeys;
using mav::test::ValueNames;

// Where each hive keeps its classes.
const char16_t* const kClasses = u"Software\\Classes";

// The path must not be empty, or the result ends in a backslash. Tests that mean the classes key
// itself pass kClasses alone.
std::u16string Below(const char16_t* classes, const std::u16string& path) {
  return std::u16string(classes) + u"\\" + path;
}

// Missing keys along the path are created, and a null name means the default value. A failed
// ASSERT leaves only this function, so the calling test records the failure and carries on.
void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
  CRegKey key;
  ASSERT_EQ(key.Create(root, path.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(name, text.c_str()), ERROR_SUCCESS);
}

// The string value, or "<error N>".
std::u16string GetString(HKEY root, const std::u16string& path, const char16_t* name) {
  CRegKey key;
  LSTATUS status = key.Open(root, path.c_str(), KEY_READ);
  if (status != ERROR_SUCCESS) return u"<error " + mav::test::U16(std::to_string(status)) + u">";
  char16_t text[128] = {};
  // Holds back one character of the zeroed buffer, 254 of its 256 bytes, so the text ends in a
  // zero even if the stored string has none.
  DWORD size = sizeof text - sizeof(char16_t);
  status = key.QueryValue(name, nullptr, text, &size);
  if (status != ERROR_SUCCESS) return u"<error " + mav::test::U16(std::to_string(status)) + u">";
  return text;
}

// The helpers address each hive directly, around HKEY_CLASSES_ROOT. Tests can thus prepare one
// side alone, and see which side a write through the merged view reached.
class RegistryClassesRoot : public ::testing::Test {
 protected:
  void InMachine(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    SetString(HKEY_LOCAL_MACHINE, Below(kClasses, path), name, text);
  }
  void InUser(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    SetString(HKEY_CURRENT_USER, Below(kClasses, path), name, text);
  }
  std::u16string FromMachine(const std::u16string& path, const char16_t* name) {
    return GetString(HKEY_LOCAL_MACHINE, Below(kClasses, path), name);
  }
  std::u16string FromUser(const std::u16string& path, const char16_t* name) {
    return GetString(HKEY_CURRENT_USER, Below(kClasses, path), name);
  }

  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
};

TEST_F(RegistryClassesRoot, ReadsTheUserClassesOverTheMachineClasses) {
  InMachine(u"CLSID\\{A}\\InprocServer32", nullptr, u"/machine/a.so");
  InUser(u"CLSID\\{B}\\InprocServer32", nullptr, u"/user/b.so");
  InMachine(u"Shared", nullptr, u"machine default");
  InMachine(u"Shared", u"OnlyMachine", u"m");
  InUser(u"Shared", nullptr, u"user default");
  InUser(u"Shared", u"OnlyUser", u"u");
  // The two names differ only in case, so the merged view must treat them as one key.
  InMachine(u"CLSID\\CASE", nullptr, u"m");
  InUser(u"CLSID\\Case", nullptr, u"u");

  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32", nullptr), u"/machine/a.so");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"clsid\\{b}\\inprocserver32", nullptr), u"/user/b.so");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", nullptr), u"user default");
  // The merge works value by value: the user's copy of Shared does not hide a value that only the
  // machine's copy has.
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"OnlyMachine"), u"m");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"OnlyUser"), u"u");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\case", nullptr), u"u");
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{C}"));

  // Enumeration gives the union once per name, the user's spelling first.
  CRegKey clsid, shared;
  ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_READ), ERROR_SUCCESS);
  // CASE and Case count as one name, listed as the user wrote it although the machine's was made
  // first.
  EXPECT_EQ(Subkeys(clsid), (std::vector<std::u16string>{u"Case", u"{A}", u"{B}"}));
  ASSERT_EQ(shared.Open(HKEY_CLASSES_ROOT, u"Shared", KEY_READ), ERROR_SUCCESS);
  // The empty name is the default value, listed once although both sides have one.
  EXPECT_EQ(ValueNames(shared), (std::vector<std::u16string>{u"", u"OnlyMachine", u"OnlyUser"}));
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u"CLSID", u"Shared"}));

  // Subkeys of a merged key are merged too.
  CRegKey a;
  ASSERT_EQ(a.Open(clsid, u"{A}", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(a), std::vector<std::u16string>{u"InprocServer32"});
}

TEST_F(RegistryClassesRoot, WritesGoWhereTheKeyIs) {
  InMachine(u"MachineOnly", nullptr, u"m");
  InUser(u"UserOnly", nullptr, u"u");
  InMachine(u"Both", nullptr, u"m");
  InUser(u"Both", nullptr, u"u");

  // Each key gets its own path as the text, so the checks below can tell which write arrived
  // where.
  for (const char16_t* path : {u"MachineOnly", u"UserOnly", u"Both"}) SetString(HKEY_CLASSES_ROOT, path, u"New", path);
  EXPECT_EQ(FromMachine(u"MachineOnly", u"New"), u"MachineOnly");
  EXPECT_EQ(FromUser(u"UserOnly", u"New"), u"UserOnly");
  EXPECT_EQ(FromUser(u"Both", u"New"), u"Both");
  // Error 2 is ERROR_FILE_NOT_FOUND: with the key on both sides only the user's copy is written,
  // and the machine's gets no value.
  EXPECT_EQ(FromMachine(u"Both", u"New"), u"<error 2>");

  SetString(HKEY_CLASSES_ROOT, u"MachineOnly\\Sub", nullptr, u"x");
  SetString(HKEY_CLASSES_ROOT, u"UserOnly\\Sub", nullptr, u"x");
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u"MachineOnly\\Sub")));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"UserOnly\\Sub")));
  // Writing below a machine key must not leave a copy of that key on the user's side.
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"MachineOnly")));

  // A new key goes where its deepest existing parent is.
  InMachine(u"Deep\\Er", nullptr, u"m");
  InUser(u"Deep", nullptr, u"u");
  // Deep is on both sides by now, but Deep\Er only in the machine's. That is the deepest parent
  // present, so Est goes there, although the user has Deep.
  SetString(HKEY_CLASSES_ROOT, u"Deep\\Er\\Est", nullptr, u"x");
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u"Deep\\Er\\Est")));
  // Here the deepest parent is Deep itself, which both sides have, so the user's side takes the
  // new key.
  SetString(HKEY_CLASSES_ROOT, u"Deep\\Other", nullptr, u"x");
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"Deep\\Other")));
}

TEST_F(RegistryClassesRoot, TopLevelWritesGoToTheMachineUntilTheUserHasClasses) {
  DWORD disposition = 0;
  CRegKey first, second;
  // Neither hive has a classes key yet, so this call also has to make the machine's.
  ASSERT_EQ(first.Create(HKEY_CLASSES_ROOT, u".first", KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u".first")));
  // The empty path names HKEY_CLASSES_ROOT itself, so values at the top follow the same rule as
  // keys.
  SetString(HKEY_CLASSES_ROOT, u"", u"TopValue", u"m");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kClasses, u"TopValue"), u"m");

  CRegKey userClasses;
  // An empty classes key is enough to turn later top-level writes to the user's side. What was
  // written before stays in the machine's, and the merged list shows both.
  ASSERT_EQ(userClasses.Create(HKEY_CURRENT_USER, kClasses, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(second.Create(HKEY_CLASSES_ROOT, u".second", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, Below(kClasses, u".second")));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u".second")));
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u".first", u".second"}));
}

TEST_F(RegistryClassesRoot, DeletesTakeTheUserCopyFirst) {
  InMachine(u"Both", nullptr, u"m");
  InUser(u"Both", nullptr, u"u");
  InUser(u"Both", u"Value", u"u");

  // Removes the user's copy with its value, found despite the different case. One call takes one
  // side only, so the machine's default shows through afterwards.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"both"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"Both")));
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Both", nullptr), u"m");
  // With the user's copy gone, the same name now reaches the machine's.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Both"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Both"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Both"), ERROR_FILE_NOT_FOUND);
  // An empty subkey would mean the merged root itself, which is refused, and the machine's classes
  // key stays.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kClasses));
}

TEST_F(RegistryClassesRoot, AHandleLivesWhileOneSideHasTheKey) {
  InMachine(u"Both", u"Where", u"machine");
  InUser(u"Both", u"Where", u"user");
  CRegKey both;
  ASSERT_EQ(both.Open(HKEY_CLASSES_ROOT, u"Both", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Deletes the user's copy behind the open handle, through the user hive and not through the
  // merged view.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Below(kClasses, u"Both").c_str()), ERROR_SUCCESS);

  char16_t text[16] = {};
  DWORD size = sizeof text;
  // The handle falls back to the remaining side without being reopened, so Where now reads
  // "machine" and no longer "user".
  EXPECT_EQ(RegQueryValueExW(both, u"Where", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"machine");
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Below(kClasses, u"Both").c_str()), ERROR_SUCCESS);
  // With both copies gone the status is ERROR_KEY_DELETED, which tells a lost key from a value
  // that is merely missing.
  EXPECT_EQ(RegQueryValueExW(both, u"Where", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST_F(RegistryClassesRoot, WriteAccessIsCheckedInTheHiveThatWouldBeWritten) {
  InMachine(u"MachineOnly", nullptr, u"m");
  InUser(u"UserOnly", nullptr, u"u");
  // Must come after the keys are prepared, since InMachine would be refused once the machine hive
  // is read-only.
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");

  CRegKey machineOnly, userOnly, reading;
  EXPECT_EQ(machineOnly.Open(HKEY_CLASSES_ROOT, u"MachineOnly", KEY_WRITE), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reading.Open(HKEY_CLASSES_ROOT, u"MachineOnly", KEY_READ), ERROR_SUCCESS);
  // The machine's side being read-only does not matter for a key that only the user has.
  ASSERT_EQ(userOnly.Open(HKEY_CLASSES_ROOT, u"UserOnly", KEY_WRITE), ERROR_SUCCESS);
  EXPECT_EQ(userOnly.SetStringValue(u"v", u"ok"), ERROR_SUCCESS);
  EXPECT_EQ(FromUser(u"UserOnly", u"v"), u"ok");
}

}  // namespace
