// Registering the components beside the host loads the suite's own libraries and no other:
// installed, that folder is the system's library folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ComponentLibraries.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ComponentLibraries, OnlyTheSuitesOwnLibrariesAreLoaded) {
  const std::vector<std::string> suite = mavstorage::SuiteLibraryNames();
  ASSERT_EQ(suite, (std::vector<std::string>{"libMavDBClient.so", "libMavSettings.so", "libMavSrvObjTracker.so",
                                             "libMavStorageMgr.so"}));

  // A copy of a component under another name exports a DllRegisterServer of its own, as any
  // library of another make could: it must not be run.
  mav::test::TempFolder folder;
  const fs::path settings = fs::path(mavstorage::ComponentLibraryFolder()) / "libMavSettings.so";
  fs::copy_file(settings, fs::path(folder.path()) / "libMavSettings.so");
  fs::copy_file(settings, fs::path(folder.path()) / "libNotOurs.so");

  const std::vector<mavstorage::ComponentRegistration> registered =
      mavstorage::RegisterComponentLibraries(folder.path());
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].library, "libMavSettings.so");
  EXPECT_EQ(registered[0].result, S_OK);
}

}  // namespace
