// Hive files that are not hives: every call answers with a registry error, nothing crashes,
// and the registry works again once the file is replaced.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

namespace {

using mav::test::ReadFileText;
using mav::test::SetDword;
using mav::test::WriteFileText;

bool IsHiveError(LSTATUS status) { return status == ERROR_BADDB || status == ERROR_REGISTRY_CORRUPT; }

// Every kind of call on the machine hive, with the status each gave.
std::vector<LSTATUS> TouchEverything() {
  std::vector<LSTATUS> results;
  HKEY key = nullptr;
  char16_t name[64];
  DWORD length = 64, size = 0;
  results.push_back(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Filled", 0, KEY_READ, &key));
  if (key) RegCloseKey(key);
  key = nullptr;
  results.push_back(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  if (key) RegCloseKey(key);
  results.push_back(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"Top", nullptr, nullptr, nullptr, &size));
  results.push_back(SetDword(HKEY_LOCAL_MACHINE, u"Top", 2));
  results.push_back(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"Top"));
  results.push_back(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  length = 64;
  results.push_back(RegEnumValueW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  results.push_back(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Filled"));
  return results;
}

// The calls through a handle opened before the file went bad, with the status each gave.
std::vector<LSTATUS> TouchThroughHandle(HKEY key) {
  std::vector<LSTATUS> results;
  HKEY opened = nullptr;
  char16_t name[64];
  DWORD length = 64, size = 0;
  results.push_back(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &opened));
  if (opened) RegCloseKey(opened);
  opened = nullptr;
  results.push_back(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr));
  if (opened) RegCloseKey(opened);
  results.push_back(RegQueryValueExW(key, u"Value1", nullptr, nullptr, nullptr, &size));
  results.push_back(SetDword(key, u"Value1", 2));
  results.push_back(RegDeleteValueW(key, u"Value2"));
  results.push_back(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  length = 64;
  results.push_back(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  results.push_back(RegDeleteTreeW(key, nullptr));
  return results;
}

class RegistryCorruption : public ::testing::Test {
 protected:
  void SetUp() override {
    // A hive of several pages: values spread over many keys.
    const std::string filler(300, 'f');
    for (int k = 0; k < 8; ++k) {
      std::u16string path = u"Software\\Filled\\Key" + mav::test::U16(std::to_string(k));
      CRegKey key;
      ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
      for (int v = 0; v < 8; ++v) {
        std::u16string name = u"Value" + mav::test::U16(std::to_string(v));
        ASSERT_EQ(key.SetValue(name.c_str(), REG_BINARY, filler.data(), static_cast<DWORD>(filler.size())),
                  ERROR_SUCCESS);
      }
    }
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 1), ERROR_SUCCESS);
    m_original = ReadFileText(Hive());
    ASSERT_GT(m_original.size(), 16384u);
  }

  std::string Hive() const { return m_root / "registry/machine.db"; }

  // Puts bytes in place of the hive as another program would: a new file renamed over it.
  void ReplaceHive(const std::string& bytes) {
    std::string next = Hive() + ".next";
    WriteFileText(next, bytes);
    ASSERT_EQ(rename(next.c_str(), Hive().c_str()), 0);
  }

  // The hive with a big-endian 32-bit header field changed.
  std::string WithHeaderField(size_t offset, uint32_t value) const {
    std::string bytes = m_original;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * (3 - i)));
    return bytes;
  }

  mav::test::TempFolder m_root;
  mav::test::ScopedEnv m_env{"MAV_ROOT", m_root.path().c_str()};
  std::string m_original;
};

TEST_F(RegistryCorruption, AFileThatIsNoDatabaseIsABadHive) {
  std::string garbage;
  while (garbage.size() < 16384) garbage += "This is not a registry hive. ";
  ReplaceHive(garbage);
  for (LSTATUS status : TouchEverything()) EXPECT_EQ(status, ERROR_BADDB);
  // The user's hive is another file and works on.
  EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"Fine", 1), ERROR_SUCCESS);
  // Garbage written into the same file, too.
  WriteFileText(Hive(), garbage);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 2), ERROR_BADDB);
}

TEST_F(RegistryCorruption, DamagedPagesAreReported) {
  // Keep the header page and overwrite everything after it.
  std::string damaged = m_original;
  for (size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xA5 ^ (i * 31));
  ReplaceHive(damaged);
  for (LSTATUS status : TouchEverything()) EXPECT_PRED1(IsHiveError, status);
}

// A handle opened while the file was sound: the key it names is not known to be deleted,
// so the damage is what the calls report.
TEST_F(RegistryCorruption, AHandleIntoADamagedHiveReportsTheDamageNotADeletedKey) {
  std::string damaged = m_original;
  for (size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xA5 ^ (i * 31));
  struct Case {
    const char* what;
    std::string bytes;
    bool inPlace;
  } cases[] = {
      {"damaged pages, file replaced", damaged, false},
      {"damaged pages, written in place", damaged, true},
      {"cut short, file replaced", m_original.substr(0, m_original.size() / 3), false},
      {"cut short, written in place", m_original.substr(0, m_original.size() / 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaceHive(m_original);
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"Software\\Filled\\Key7", KEY_ALL_ACCESS), ERROR_SUCCESS);
    if (c.inPlace)
      WriteFileText(Hive(), c.bytes);
    else
      ReplaceHive(c.bytes);
    for (LSTATUS status : TouchThroughHandle(key)) EXPECT_PRED1(IsHiveError, status);
  }
}

TEST_F(RegistryCorruption, ACutShortFileIsReported) {
  ReplaceHive(m_original.substr(0, m_original.size() / 3));
  bool reported = false;
  for (LSTATUS status : TouchEverything()) {
    // Whatever lies in the part that is left may still be read; nothing else may succeed.
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || IsHiveError(status)) << status;
    reported = reported || IsHiveError(status);
  }
  EXPECT_TRUE(reported);
}

TEST_F(RegistryCorruption, ADatabaseOfAnotherKindOrVersionIsABadHive) {
  ReplaceHive(WithHeaderField(68, 0x12345678));  // another program's application id
  for (LSTATUS status : TouchEverything()) EXPECT_EQ(status, ERROR_BADDB);
  ReplaceHive(WithHeaderField(60, 99));  // a later format of ours
  for (LSTATUS status : TouchEverything()) EXPECT_EQ(status, ERROR_BADDB);
}

TEST_F(RegistryCorruption, AFolderInPlaceOfTheHiveIsReported) {
  ASSERT_EQ(remove(Hive().c_str()), 0);
  ASSERT_EQ(mkdir(Hive().c_str(), 0755), 0);
  for (LSTATUS status : TouchEverything()) EXPECT_EQ(status, ERROR_CANTOPEN);
  ASSERT_EQ(rmdir(Hive().c_str()), 0);
}

// Needs a process that file permissions apply to: as root, the check runs as nobody.
TEST_F(RegistryCorruption, AHiveTheProcessMayNotReadIsAccessDenied) {
  mav::test::RunUnprivileged({}, [&] {
    mav::test::TempFolder other;
    mav::test::MakeFolders(other / "registry");
    WriteFileText(other / "registry/machine.db", m_original);
    ASSERT_EQ(chmod((other / "registry/machine.db").c_str(), 0), 0);
    mav::test::ScopedEnv root("MAV_ROOT", other.path().c_str());
    for (LSTATUS status : TouchEverything()) EXPECT_EQ(status, ERROR_ACCESS_DENIED);
  });
}

TEST_F(RegistryCorruption, TheRegistryRecoversWhenTheFileIsReplaced) {
  ReplaceHive("garbage");
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 2), ERROR_BADDB);
  ReplaceHive(m_original);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"Top", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(remove(Hive().c_str()), 0);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"Top", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Top", 3), ERROR_SUCCESS);
}

}  // namespace
