// Each test process gets a private machine state root and temporary folder, so no test
// touches the machine's own state and parallel tests never share a registry or log.
// A child started by SpawnChild inherits its parent's root, so the two share one machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string owned;
  if (mav::test::ChildRole().empty()) {
    char pattern[] = "/tmp/mavroot.XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return 2;
    }
    owned = pattern;
    std::filesystem::create_directories(owned + "/tmp");
    setenv("MAV_ROOT", owned.c_str(), 1);
    setenv("TMPDIR", (owned + "/tmp").c_str(), 1);
    unsetenv("MAV_DEBUG_OUTPUT");
    unsetenv("MAV_REGISTRY_READONLY");
  }
  int result = RUN_ALL_TESTS();
  if (!owned.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(owned, ignored);
  }
  return result;
}
