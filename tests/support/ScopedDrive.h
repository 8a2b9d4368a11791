// A drive letter's link (MAV_ROOT/dosdevices/<letter>:) to a folder, for a scope.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"

namespace mav::test {

// Points a drive letter at a folder until the object goes: 'd' becomes the link dosdevices/d:
// under MAV_ROOT, which must be set. A link already there is removed first and not restored.
class ScopedDrive {
 public:
  ScopedDrive(char letter, const std::string& target) {
    std::string devices = std::string(std::getenv("MAV_ROOT")) + "/dosdevices";
    MakeFolders(devices);
    m_link = devices + "/" + letter + ":";
    unlink(m_link.c_str());
    EXPECT_EQ(symlink(target.c_str(), m_link.c_str()), 0) << m_link;
  }
  ~ScopedDrive() { unlink(m_link.c_str()); }
  ScopedDrive(const ScopedDrive&) = delete;
  ScopedDrive& operator=(const ScopedDrive&) = delete;

 private:
  std::string m_link;
};

}  // namespace mav::test
