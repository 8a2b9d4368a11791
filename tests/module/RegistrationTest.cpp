// What DllRegisterServer, DllUnregisterServer and DllInstall write and remove: key by key and
// value by value as the class and AppID tables give them, machine-wide and per user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "MavStorageMgr.h"
#include "ModuleTestSupport.h"
#include "platform/RegKey.h"
#include "platform/ThreadLocale.h"

namespace {

using namespace mav::test;

const std::vector<std::string> kNothing;

// m_module refers to a library object that TheModule() hands out, so a setting a test switches on
// inside the library outlasts the fixture. Tests that pass the USER command line therefore run in
// a child process.
class ModuleRegistrationTest : public ::testing::Test {
 protected:
  const ModuleLibrary& m_module = TheModule();
  FreshMachine m_machine;
};

// HKEY_CLASSES_ROOT shows the user's and the machine's classes merged. Reading the two hives
// separately as well tells where an entry was written, not merely that it can be found.
std::vector<std::string> MachineClasses() { return ReadRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Classes"); }
std::vector<std::string> UserClasses() { return ReadRegistryTree(HKEY_CURRENT_USER, u"Software\\Classes"); }
std::vector<std::string> ClassesRoot() { return ReadRegistryTree(HKEY_CLASSES_ROOT, nullptr); }

// Creates each class through the registry, as a client does.
void ExpectClassesCreatable() {
  // A failed ASSERT leaves only this helper; the test that called it carries on after the call.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  CComPtr<IMavStorageLocationManager> manager;
  EXPECT_EQ(manager.CoCreateInstance(CLSID_MavStorageLocationManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComPtr<IMavStorageLocationSet> set;
  EXPECT_EQ(set.CoCreateInstance(CLSID_MavStorageLocationSet, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CComPtr<IMavStorageMigrationManager> migration;
  EXPECT_EQ(migration.CoCreateInstance(CLSID_MavStorageMigrationManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CoUninitialize();
}

TEST_F(ModuleRegistrationTest, RegistrationWritesTheTablesExactlyAndTwiceGivesTheSame) {
  const std::vector<std::string> expected = ExpectedRegistration(MAV_MODULE_LIBRARY);
  ASSERT_EQ(m_module.registerServer(), S_OK);
  EXPECT_EQ(ClassesRoot(), expected);
  EXPECT_EQ(MachineClasses(), expected) << "machine-wide unless asked otherwise";
  EXPECT_EQ(UserClasses(), kNothing);
  ExpectClassesCreatable();

  // The class keys are rebuilt from nothing; keys beside them are left alone.
  CRegKey key;
  ASSERT_EQ(
      key.Create(HKEY_CLASSES_ROOT, (u"CLSID\\" + U16(GuidText(CLSID_MavStorageLocationSet)) + u"\\Stale").c_str()),
      ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}"), ERROR_SUCCESS);
  key.Close();
  ASSERT_EQ(m_module.registerServer(), S_OK);
  std::vector<std::string> withNeighbour = expected;
  withNeighbour.push_back("KEY CLSID\\{00000000-0000-0000-0000-000000000001}");
  // The lists are compared position by position, so the added line has to move to its place in the
  // sorted listing.
  std::sort(withNeighbour.begin(), withNeighbour.end());
  EXPECT_EQ(ClassesRoot(), withNeighbour);
  // With the neighbour removed by hand, one more registration must give exactly the tables again,
  // with nothing left over from the earlier rounds.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}"), ERROR_SUCCESS);
  ASSERT_EQ(m_module.registerServer(), S_OK);
  EXPECT_EQ(ClassesRoot(), expected);
}

TEST_F(ModuleRegistrationTest, UnregistrationLeavesOnlyTheClsidAndAppIdKeys) {
  ASSERT_EQ(m_module.registerServer(), S_OK);
  ASSERT_EQ(m_module.unregisterServer(), S_OK);
  EXPECT_EQ(ClassesRoot(), ExpectedAfterUnregistration());
  // Without an initialised apartment the creation below would fail with CO_E_NOTINITIALIZED and
  // say nothing about the registry.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  CComPtr<IMavStorageLocationSet> set;
  EXPECT_EQ(set.CoCreateInstance(CLSID_MavStorageLocationSet, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
  CoUninitialize();
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(m_module.unregisterServer(), S_OK);
  EXPECT_EQ(ClassesRoot(), ExpectedAfterUnregistration());
  // DllInstall(FALSE) is unregistration.
  ASSERT_EQ(m_module.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(ClassesRoot(), ExpectedRegistration(MAV_MODULE_LIBRARY));
  EXPECT_EQ(m_module.install(FALSE, nullptr), S_OK);
  EXPECT_EQ(ClassesRoot(), ExpectedAfterUnregistration());
}

TEST_F(ModuleRegistrationTest, InstallingForTheUserRegistersBelowTheUsersClassesForTheLifeOfTheLibrary) {
  // Per-user registration stays on for the loaded library: a process of its own.
  if (ChildRole() != "user") {
    // The parent process does no more than this: it starts the same test by name with the role
    // "user" and takes exit code 0 as the child's success.
    EXPECT_EQ(RunChild(CurrentTestName(), "user"), 0);
    return;
  }
  const std::vector<std::string> expected = ExpectedRegistration(MAV_MODULE_LIBRARY);
  ASSERT_EQ(m_module.install(TRUE, u"USER"), S_OK);
  EXPECT_EQ(UserClasses(), expected);
  EXPECT_EQ(MachineClasses(), kNothing);
  ExpectClassesCreatable();

  // This call carries no command line, so clearing the user's classes shows that the choice is
  // remembered inside the library.
  ASSERT_EQ(m_module.unregisterServer(), S_OK);
  EXPECT_EQ(UserClasses(), ExpectedAfterUnregistration());
  ASSERT_EQ(m_module.registerServer(), S_OK);
  EXPECT_EQ(UserClasses(), expected) << "a later DllRegisterServer registers per user too";
  EXPECT_EQ(MachineClasses(), kNothing);
  // Another command line does not switch it off.
  ASSERT_EQ(m_module.install(FALSE, u"machine"), S_OK);
  EXPECT_EQ(UserClasses(), ExpectedAfterUnregistration());
  ASSERT_EQ(m_module.install(TRUE, u"users"), S_OK);
  EXPECT_EQ(UserClasses(), expected);
  EXPECT_EQ(MachineClasses(), kNothing);
}

TEST_F(ModuleRegistrationTest, OnlyTheWholeWordUserInAnyCaseMeansPerUser) {
  if (ChildRole() != "other") {
    EXPECT_EQ(RunChild(CurrentTestName(), "other"), 0);
    return;
  }
  const std::vector<std::string> expected = ExpectedRegistration(MAV_MODULE_LIBRARY);
  // Near misses of the word: longer, shorter, with a space on either side, with a slash, empty and
  // null. Each must leave the user's classes empty.
  const WCHAR* machineWide[] = {u"users", u"use", u"user ", u" user", u"u", u"", u"/user", nullptr};
  for (const WCHAR* commandLine : machineWide) {
    std::string shown = commandLine ? "\"" + U8(commandLine) + "\"" : "null";
    ASSERT_EQ(m_module.install(TRUE, commandLine), S_OK) << shown;
    EXPECT_EQ(MachineClasses(), expected) << shown;
    EXPECT_EQ(UserClasses(), kNothing) << shown;
    // Uninstalling after each round makes the next round's entries the work of its own command
    // line, not leftovers of the one before.
    ASSERT_EQ(m_module.install(FALSE, commandLine), S_OK) << shown;
    EXPECT_EQ(MachineClasses(), ExpectedAfterUnregistration()) << shown;
  }
  // This has to come last: once per-user registration is on it stays on, and the machine-wide
  // cases above would then fail.
  ASSERT_EQ(m_module.install(TRUE, u"uSeR"), S_OK);
  EXPECT_EQ(UserClasses(), expected);
}

TEST_F(ModuleRegistrationTest, AFailedInstallationRemovesWhatItWroteAndReturnsTheRegistrationsFailure) {
  // The user's classes have AppID and CLSID, so the AppID and the location manager go there;
  // the location set's ProgID key is the machine's, which may not be written, so its script
  // fails. A subkey of someone else keeps that key through the clean-up.
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Software\\Classes\\AppID"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\MavStorageMgr.MavStorageLocationSet.1\\Foreign"),
            ERROR_SUCCESS);
  key.Close();
  // Taken after the set-up keys were made, so the comparisons below also require that the clean-up
  // keeps those keys.
  const std::vector<std::string> before = ClassesRoot();
  {
    // The read-only setting is confined to this block, because the deletion and the installation
    // after it must be able to write to the machine's classes.
    ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
    ASSERT_EQ(m_module.registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // What the registration wrote before it failed stays.
    EXPECT_NE(ClassesRoot(), before);
    CRegKey written;
    // The location manager's ProgID key under the user's classes shows that the registration got
    // past its first steps before it was refused.
    EXPECT_EQ(written.Open(HKEY_CURRENT_USER, u"Software\\Classes\\MavStorageMgr.MavStorageLocationManager", KEY_READ),
              ERROR_SUCCESS);
    written.Close();
    // The clean-up itself succeeds here, so the installation's answer can only be the
    // registration's failure.
    EXPECT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_EQ(ClassesRoot(), before);

    // Unlike registerServer above, install undoes its partial work itself: the failure code is the
    // same, but the tree equals the earlier listing without a separate unregisterServer.
    EXPECT_EQ(m_module.install(TRUE, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ClassesRoot(), before) << "the installation removed what it wrote";
  }
  // With nothing in the way the same installation works.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\MavStorageMgr.MavStorageLocationSet.1"),
            ERROR_SUCCESS);
  EXPECT_EQ(m_module.install(TRUE, nullptr), S_OK);
  ExpectClassesCreatable();
}

TEST_F(ModuleRegistrationTest, TheThreadLocaleIsRestoredOnEveryWayOut) {
  // A locale other than the 0x0409 set at the end, so a call that left the thread in that one
  // would show.
  const LCID kGerman = 0x0407;
  ASSERT_TRUE(SetThreadLocale(kGerman));
  EXPECT_EQ(m_module.registerServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), kGerman);
  EXPECT_EQ(m_module.unregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), kGerman);
  EXPECT_EQ(m_module.install(TRUE, nullptr), S_OK);
  EXPECT_EQ(GetThreadLocale(), kGerman);
  {
    // With every write refused, both directions of install end early, which covers the failing
    // ways out as well as the successful ones above.
    ScopedEnv readOnly("MAV_REGISTRY_READONLY", "all");
    EXPECT_EQ(m_module.install(TRUE, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetThreadLocale(), kGerman);
    EXPECT_EQ(m_module.install(FALSE, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetThreadLocale(), kGerman);
  }
  // The locale belongs to the thread running the tests, and later tests on it should not inherit
  // the German one.
  ASSERT_TRUE(SetThreadLocale(0x0409));
}

// A copy of the built library at a path of the caller's choosing, loaded by its own process.
std::string CopyLibrary(const std::string& folder) {
  // The folder must exist before the copy, and copy_file throws if the target file is already
  // there, so each caller passes a folder of its own.
  MakeFolders(folder);
  std::string copy = folder + "/libMavStorageMgr.so";
  std::filesystem::copy_file(MAV_MODULE_LIBRARY, copy);
  return copy;
}

TEST_F(ModuleRegistrationTest, APathWithQuotesIsRegisteredAsItIs) {
  if (ChildRole() != "quote") {
    EXPECT_EQ(RunChild(CurrentTestName(), "quote"), 0);
    return;
  }
  TempFolder folder;
  // The folder name has both lone and doubled single quotes. If quotes delimit strings in the
  // registration script, either form could end the string early or lose a quote, so the path must
  // come out unchanged.
  const std::string copy = CopyLibrary(folder / "o'brien's ''recordings''");
  ModuleLibrary library = LoadModuleLibrary(copy);
  ASSERT_NE(library.handle, nullptr);
  ASSERT_EQ(library.registerServer(), S_OK);
  EXPECT_EQ(ClassesRoot(), ExpectedRegistration(copy));
  ExpectClassesCreatable();
  EXPECT_EQ(library.unregisterServer(), S_OK);
  EXPECT_EQ(ClassesRoot(), ExpectedAfterUnregistration());
}

TEST_F(ModuleRegistrationTest, ALibraryLoadedByARelativePathIsRegisteredByItsFullPath) {
  if (ChildRole() != "relative") {
    EXPECT_EQ(RunChild(CurrentTestName(), "relative"), 0);
    return;
  }
  TempFolder folder;
  const std::string copy = CopyLibrary(folder / "lib");
  // The working directory belongs to the whole process, another reason for the child.
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  ModuleLibrary library = LoadModuleLibrary("./lib/../lib/libMavStorageMgr.so");
  ASSERT_NE(library.handle, nullptr);
  ASSERT_EQ(library.registerServer(), S_OK);
  // Leaving the folder before the classes are created means that a relative path in the registry
  // would no longer lead to the library.
  ASSERT_EQ(chdir("/"), 0);
  // The expected path is the folder followed by /lib/libMavStorageMgr.so, so the registered one
  // must be absolute and have its "lib/.." step folded away.
  EXPECT_EQ(ClassesRoot(), ExpectedRegistration(copy));
  ExpectClassesCreatable();
}

TEST_F(ModuleRegistrationTest, APathOf260UnitsOrMoreCannotBeRegistered) {
  // The role doubles as the parameter: the parent starts one child per length, and a child reads
  // its role back as the number.
  const std::string role = ChildRole();
  if (role.empty()) {
    for (const char* length : {"259", "260", "300"}) EXPECT_EQ(RunChild(CurrentTestName(), length), 0) << length;
    return;
  }
  const size_t length = std::stoul(role);
  TempFolder folder;
  // Folders of at most 100 units each, so that the file's path has exactly the length asked for.
  std::string path = folder.path();
  // The slash and file name take 20 units, so a length of 259 leaves 239 for the folder and 260
  // leaves 240.
  const size_t target = length - std::string("/libMavStorageMgr.so").size();
  // At least three units must be missing, which leaves room for a slash and a name in the first
  // round.
  ASSERT_LT(path.size() + 2, target);
  // For a target of 239 and a starting path of 20 units, 219 are missing. Two rounds add 101 each,
  // giving 222, and the last adds a slash and 16 letters to reach 239.
  while (path.size() < target) {
    size_t remaining = target - path.size();  // a slash and the name
    // With 102 units missing, a name of 100 would leave one, enough for a slash but not for a
    // name. Taking 99 leaves two, a slash and one letter.
    size_t take = remaining - 1 <= 100 ? remaining - 1 : (remaining - 101 == 1 ? 99 : 100);
    path += "/" + std::string(take, 'd');
  }
  const std::string copy = CopyLibrary(path);
  ASSERT_EQ(copy.size(), length);
  ModuleLibrary library = LoadModuleLibrary(copy);
  ASSERT_NE(library.handle, nullptr);
  // 259 units and a closing nul make 260, so 259 is the longest path that registers and 260 the
  // first that fails.
  if (length < 260) {
    EXPECT_EQ(library.registerServer(), S_OK);
    EXPECT_EQ(ClassesRoot(), ExpectedRegistration(copy));
    EXPECT_EQ(library.unregisterServer(), S_OK);
    return;
  }
  const HRESULT kTooLong = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  // The literal pins down the macro's result: 0x7A is 122, the Win32 error, below the 0x8007 of a
  // failed Win32 HRESULT.
  EXPECT_EQ(kTooLong, static_cast<HRESULT>(0x8007007A));
  EXPECT_EQ(library.registerServer(), kTooLong);
  EXPECT_EQ(library.unregisterServer(), kTooLong);
  EXPECT_EQ(library.install(TRUE, nullptr), kTooLong);
  // The path is refused before anything is written, so not even a parent key appears.
  EXPECT_EQ(ClassesRoot(), kNothing);
}

}  // namespace
