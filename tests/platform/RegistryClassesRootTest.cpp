// HKEY_CLASSES_ROOT: the user's classes over the machine's, read as one; writes go to the
// user's side where the key is there, else to the machine's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace {

class OpenedKey {
 public:
  OpenedKey() = default;
  ~OpenedKey() {
    if (m_key) RegCloseKey(m_key);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;
  HKEY get() const { return m_key; }
  // Closes the key held so far, for the next one.
  PHKEY put() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
    return &m_key;
  }

 private:
  HKEY m_key = nullptr;
};

// Where each hive keeps its classes.
const char16_t* const kClasses = u"Software\\Classes";

std::u16string Below(const char16_t* classes, const std::u16string& path) {
  return std::u16string(classes) + u"\\" + path;
}

void SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The string value, or "<error N>".
std::u16string GetString(HKEY root, const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return u"<error " + mav::test::U16(std::to_string(status)) + u">";
  char16_t text[128] = {};
  DWORD size = sizeof text - sizeof(char16_t);
  status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return u"<error " + mav::test::U16(std::to_string(status)) + u">";
  return text;
}

bool Exists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::vector<std::u16string> Subkeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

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
  InMachine(u"CLSID\\CASE", nullptr, u"m");
  InUser(u"CLSID\\Case", nullptr, u"u");

  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32", nullptr), u"/machine/a.so");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"clsid\\{b}\\inprocserver32", nullptr), u"/user/b.so");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", nullptr), u"user default");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"OnlyMachine"), u"m");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"OnlyUser"), u"u");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\case", nullptr), u"u");
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{C}"));

  // Enumeration gives the union once per name, the user's spelling first.
  OpenedKey clsid, shared;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.put()), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(clsid.get()), (std::vector<std::u16string>{u"Case", u"{A}", u"{B}"}));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared", 0, KEY_READ, shared.put()), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(shared.get()), (std::vector<std::u16string>{u"", u"OnlyMachine", u"OnlyUser"}));
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u"CLSID", u"Shared"}));

  // Subkeys of a merged key are merged too.
  OpenedKey a;
  ASSERT_EQ(RegOpenKeyExW(clsid.get(), u"{A}", 0, KEY_READ, a.put()), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(a.get()), std::vector<std::u16string>{u"InprocServer32"});
}

TEST_F(RegistryClassesRoot, WritesGoWhereTheKeyIs) {
  InMachine(u"MachineOnly", nullptr, u"m");
  InUser(u"UserOnly", nullptr, u"u");
  InMachine(u"Both", nullptr, u"m");
  InUser(u"Both", nullptr, u"u");

  for (const char16_t* path : {u"MachineOnly", u"UserOnly", u"Both"}) SetString(HKEY_CLASSES_ROOT, path, u"New", path);
  EXPECT_EQ(FromMachine(u"MachineOnly", u"New"), u"MachineOnly");
  EXPECT_EQ(FromUser(u"UserOnly", u"New"), u"UserOnly");
  EXPECT_EQ(FromUser(u"Both", u"New"), u"Both");
  EXPECT_EQ(FromMachine(u"Both", u"New"), u"<error 2>");

  SetString(HKEY_CLASSES_ROOT, u"MachineOnly\\Sub", nullptr, u"x");
  SetString(HKEY_CLASSES_ROOT, u"UserOnly\\Sub", nullptr, u"x");
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u"MachineOnly\\Sub")));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"UserOnly\\Sub")));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"MachineOnly")));

  // A new key goes where its deepest existing parent is.
  InMachine(u"Deep\\Er", nullptr, u"m");
  InUser(u"Deep", nullptr, u"u");
  SetString(HKEY_CLASSES_ROOT, u"Deep\\Er\\Est", nullptr, u"x");
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u"Deep\\Er\\Est")));
  SetString(HKEY_CLASSES_ROOT, u"Deep\\Other", nullptr, u"x");
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"Deep\\Other")));
}

TEST_F(RegistryClassesRoot, TopLevelWritesGoToTheMachineUntilTheUserHasClasses) {
  DWORD disposition = 0;
  OpenedKey first, second;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u".first", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, first.put(),
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u".first")));
  SetString(HKEY_CLASSES_ROOT, u"", u"TopValue", u"m");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kClasses, u"TopValue"), u"m");

  OpenedKey userClasses;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kClasses, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, userClasses.put(),
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u".second", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, second.put(),
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, Below(kClasses, u".second")));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Below(kClasses, u".second")));
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), (std::vector<std::u16string>{u".first", u".second"}));
}

TEST_F(RegistryClassesRoot, DeletesTakeTheUserCopyFirst) {
  InMachine(u"Both", nullptr, u"m");
  InUser(u"Both", nullptr, u"u");
  InUser(u"Both", u"Value", u"u");

  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"both"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, Below(kClasses, u"Both")));
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Both", nullptr), u"m");
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Both"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Both"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Both"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kClasses));
}

TEST_F(RegistryClassesRoot, AHandleLivesWhileOneSideHasTheKey) {
  InMachine(u"Both", u"Where", u"machine");
  InUser(u"Both", u"Where", u"user");
  OpenedKey both;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Both", 0, KEY_ALL_ACCESS, both.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Below(kClasses, u"Both").c_str()), ERROR_SUCCESS);

  char16_t text[16] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(both.get(), u"Where", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"machine");
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Below(kClasses, u"Both").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(both.get(), u"Where", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST_F(RegistryClassesRoot, WriteAccessIsCheckedInTheHiveThatWouldBeWritten) {
  InMachine(u"MachineOnly", nullptr, u"m");
  InUser(u"UserOnly", nullptr, u"u");
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");

  OpenedKey machineOnly, userOnly, reading;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"MachineOnly", 0, KEY_WRITE, machineOnly.put()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"MachineOnly", 0, KEY_READ, reading.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"UserOnly", 0, KEY_WRITE, userOnly.put()), ERROR_SUCCESS);
  const char16_t text[] = u"ok";
  EXPECT_EQ(RegSetValueExW(userOnly.get(), u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(FromUser(u"UserOnly", u"v"), u"ok");
}

}  // namespace
