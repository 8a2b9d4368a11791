// Who may read a hive file: the machine hive holds what services are set up with (a database
// server's connection string), so a writer keeps other users out of it and its journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "RegistryTestSupport.h"
#include "platform/RegistryTransaction.h"
#include "support/TestSupport.h"

namespace {

using mav::test::SetDword;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

DWORD QueryDword(HKEY root, const char16_t* name) {
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(root, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  return value;
}

std::string HiveFile(const std::string& root, HKEY hive) {
  return root + "/registry/" + (hive == HKEY_LOCAL_MACHINE ? "machine.db" : "user-" + std::to_string(getuid()) + ".db");
}

TEST(RegistryHiveMode, ANewMachineHiveAndItsJournalAreTheOwnersOnly) {
  mav::test::TempFolder root;
  mav::test::ScopedEnv env{"MAV_ROOT", root.path().c_str()};
  const std::string hive = HiveFile(root.path(), HKEY_LOCAL_MACHINE);
  const std::string journal = hive + "-journal";
  mode_t journalMode = 0;
  ASSERT_EQ(RegRunTransaction(HKEY_LOCAL_MACHINE,
                              [&] {
                                const LSTATUS status = SetDword(HKEY_LOCAL_MACHINE, u"Secret", 1);
                                journalMode = ModeOf(journal);  // there while the write is open
                                return status;
                              }),
            ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(hive), 0600u);
  EXPECT_EQ(journalMode, 0600u);
}

// A hive made before (a copy of one with a value in it) with the given mode, then written.
TEST(RegistryHiveMode, AWriterTakesOthersRightsAwayFromAnOldMachineHiveOnly) {
  struct Case {
    HKEY hive;
    mode_t before, after;
  };
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, 0644, 0640}, {HKEY_LOCAL_MACHINE, 0666, 0660}, {HKEY_LOCAL_MACHINE, 0604, 0600},
      {HKEY_LOCAL_MACHINE, 0640, 0640},                                   // a group the administrator gave the services
      {HKEY_LOCAL_MACHINE, 0600, 0600}, {HKEY_CURRENT_USER, 0644, 0644},  // the user's own hive is the user's business
  };
  for (const Case& c : cases) {
    char label[32];
    std::snprintf(label, sizeof label, "%s hive %04o", c.hive == HKEY_LOCAL_MACHINE ? "machine" : "user",
                  static_cast<unsigned>(c.before));
    SCOPED_TRACE(label);
    mav::test::TempFolder made, old;
    {
      mav::test::ScopedEnv env{"MAV_ROOT", made.path().c_str()};
      ASSERT_EQ(SetDword(c.hive, u"Before", 7), ERROR_SUCCESS);
    }
    mav::test::ScopedEnv env{"MAV_ROOT", old.path().c_str()};
    const std::string file = HiveFile(old.path(), c.hive);
    std::filesystem::create_directories(old / "registry");
    std::filesystem::copy_file(HiveFile(made.path(), c.hive), file);
    ASSERT_EQ(chmod(file.c_str(), c.before), 0);

    EXPECT_EQ(QueryDword(c.hive, u"Before"), 7u);
    EXPECT_EQ(ModeOf(file), c.before);  // a reader changes nothing
    ASSERT_EQ(SetDword(c.hive, u"After", 8), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(file), c.after);
    EXPECT_EQ(QueryDword(c.hive, u"Before"), 7u);
  }
}

}  // namespace
