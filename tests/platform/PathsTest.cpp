/*
 * Checks how paths in Windows form are mapped to native ones, and which environment variables
 * decide the folders. MAV_ROOT sets the machine root, below which TranslatePath places drives and
 * shares; TMPDIR and then XDG_RUNTIME_DIR decide the temporary folder. Each test sets its
 * variables through ScopedEnv before it calls the code, so the results do not depend on the
 * machine's own settings.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace {

using mav::platform::MachineRoot;
using mav::platform::TranslatePath;
using mav::test::ScopedEnv;
using mav::test::U16;

TEST(PathsTest, MachineRootComesFromTheSettingWithoutTrailingSlash) {
  {
    ScopedEnv root("MAV_ROOT", "/srv/mav-state");
    EXPECT_EQ(MachineRoot(), "/srv/mav-state");
  }
  {
    ScopedEnv root("MAV_ROOT", "/srv/mav-state//");
    // Both slashes go, not just one, so that joining "/locks" or "/dosdevices" gives single
    // separators.
    EXPECT_EQ(MachineRoot(), "/srv/mav-state");
  }
  {
    ScopedEnv root("MAV_ROOT", nullptr);
    EXPECT_EQ(MachineRoot(), "/var/lib/mav");
  }
  {
    ScopedEnv root("MAV_ROOT", "");
    // An empty setting counts as none; taken literally it would put the state directly below "/".
    EXPECT_EQ(MachineRoot(), "/var/lib/mav");
  }
}

TEST(PathsTest, TranslatePathMapsEveryFormBelowItsRoot) {
  ScopedEnv root("MAV_ROOT", "/m");
  struct Case {
    const char16_t* windows;
    const char* native;
  };
  // In "D:\a\..\..\b" the first ".." removes "a", the second finds nothing left to remove, and "b"
  // lands at the top of the drive. For a share, the server and share names are a floor in the same
  // way. Whether the input ended in a separator is kept apart from the parts: "D:\a\.." gives "d:"
  // but "D:\a\..\" gives "d:/".
  const Case cases[] = {
      // drives: the link name is always lower case
      {u"D:", "/m/dosdevices/d:"},
      {u"D:\\", "/m/dosdevices/d:/"},
      {u"d:\\Video", "/m/dosdevices/d:/Video"},
      {u"D:\\Video\\Index\\", "/m/dosdevices/d:/Video/Index/"},
      {u"Z:/mixed\\separators/x", "/m/dosdevices/z:/mixed/separators/x"},
      {u"D:Video", "/m/dosdevices/d:/Video"},
      // repeated separators collapse, a trailing one stays
      {u"D:\\\\a\\\\\\b\\\\", "/m/dosdevices/d:/a/b/"},
      // "." and ".." stay inside the drive
      {u"D:\\a\\.\\b", "/m/dosdevices/d:/a/b"},
      {u"D:\\a\\..\\b", "/m/dosdevices/d:/b"},
      {u"D:\\a\\..\\..\\b", "/m/dosdevices/d:/b"},
      {u"D:\\..\\..\\..\\etc\\passwd", "/m/dosdevices/d:/etc/passwd"},
      {u"D:\\a\\..", "/m/dosdevices/d:"},
      {u"D:\\a\\..\\", "/m/dosdevices/d:/"},
      // shares: ".." never leaves the share
      {u"\\\\server\\share", "/m/dosdevices/unc/server/share"},
      {u"\\\\server\\share\\Video\\x.dat", "/m/dosdevices/unc/server/share/Video/x.dat"},
      {u"\\\\server\\share\\a\\..\\..\\..\\b", "/m/dosdevices/unc/server/share/b"},
      {u"\\\\server\\..\\..\\x", "/m/dosdevices/unc/server/x"},
      {u"\\\\server\\share\\\\a\\", "/m/dosdevices/unc/server/share/a/"},
      // native absolute paths pass, only backslashes change
      {u"/srv/rec1", "/srv/rec1"},
      {u"/srv/rec1\\Video", "/srv/rec1/Video"},
      {u"/srv/../rec1//x/", "/srv/../rec1//x/"},
      // relative paths stay relative to the working folder
      {u"Video\\Index", "Video/Index"},
      {u"..\\up", "../up"},
      {u"1:\\not-a-drive", "1:/not-a-drive"},
      // non-ASCII names become UTF-8
      {u"D:\\Caf\u00e9\\\u6587\u4ef6", "/m/dosdevices/d:/Caf\xc3\xa9/\xe6\x96\x87\xe4\xbb\xb6"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    // On failure the message names the input, since the cases share one line.
    EXPECT_EQ(TranslatePath(c.windows), c.native) << mav::test::U8(c.windows);
  }
  // A null path is treated like an empty one.
  EXPECT_EQ(TranslatePath(nullptr), "");
}

TEST(PathsTest, TranslatePathFollowsTheRootOfTheMoment) {
  ScopedEnv root("MAV_ROOT", "/first/");
  EXPECT_EQ(TranslatePath(u"C:\\x"), "/first/dosdevices/c:/x");
  // Set while the first setting is still in place. The changed result shows that the root is read
  // at each call and not remembered from the first.
  ScopedEnv other("MAV_ROOT", "/second");
  EXPECT_EQ(TranslatePath(u"C:\\x"), "/second/dosdevices/c:/x");
}

TEST(PathsTest, TempPathFallsBackInOrderAndEndsWithSeparator) {
  struct Case {
    const char* tmpdir;
    const char* runtime;
    const char* expected;
  };
  // TMPDIR wins over XDG_RUNTIME_DIR, and an empty variable is passed over like a missing one. The
  // separator is added only where it is missing, as the second case shows.
  const Case cases[] = {
      {"/var/tmp/mine", "/run/user/1", "/var/tmp/mine/"},
      {"/var/tmp/mine/", nullptr, "/var/tmp/mine/"},
      {nullptr, "/run/user/1", "/run/user/1/"},
      {"", "/run/user/1", "/run/user/1/"},
      {nullptr, nullptr, "/tmp/"},
      {"", "", "/tmp/"},
  };
  for (const auto& c : cases) {
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    char16_t buffer[64] = {};
    DWORD length = GetTempPathW(64, buffer);
    EXPECT_EQ(std::u16string(buffer), U16(c.expected)) << c.expected;
    // On success the length leaves out the terminator.
    EXPECT_EQ(length, std::char_traits<char16_t>::length(buffer));
  }
}

TEST(PathsTest, TempPathReportsTheSizeNeededWhenTheBufferIsShort) {
  ScopedEnv tmpdir("TMPDIR", "/var/tmp/\u00e9t\u00e9");  // non-ASCII: UTF-16 length differs from bytes
  const std::u16string expected = u"/var/tmp/\u00e9t\u00e9/";
  char16_t buffer[32];
  // A recognisable filling, so that a partial write into a buffer that is too short would be seen.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The text has 13 units: 9 for "/var/tmp/", 3 for the name and 1 for the added slash. With the
  // terminator 14 are needed; counting UTF-8 bytes would give 16.
  DWORD needed = static_cast<DWORD>(expected.size() + 1);
  // A size of 13 is one short, so the call returns 14, terminator included. With room for 14 it
  // returns 13, so a result not below the given size means that nothing was written.
  EXPECT_EQ(GetTempPathW(needed - 1, buffer), needed);
  EXPECT_EQ(buffer[0], u'#') << "a short buffer is left alone";
  EXPECT_EQ(GetTempPathW(0, nullptr), needed);
  EXPECT_EQ(GetTempPathW(needed, buffer), needed - 1);
  EXPECT_EQ(std::u16string(buffer), expected);
}

}  // namespace
