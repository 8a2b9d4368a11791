/*
 * Tests the Win32 file calls on top of a POSIX file system: opening, reading, writing, seeking,
 * moving, deleting, attributes and folders, with the last error each failure must leave. The
 * fixture links drive D: to a private folder, so a test acts through a Windows path and then
 * checks the outcome through the native path of the same file. Small helpers open, read and write
 * through handles. Many tests run a table of cases and set the last error to a known value before
 * the call, so that a stale code cannot pass for a fresh one. Symbolic links, pipes and injected
 * rename failures supply the cases that ordinary files do not.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Volume.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using mav::test::ReadFileText;
using mav::test::TempFolder;
using mav::test::WriteFileText;

// A drive letter whose link points at a private folder, as a site's drive would.
class FilesTest : public ::testing::Test {
 protected:
  // The link is named in lower case while the tests write D:, so opening a file also depends on
  // the drive letter being matched without regard to case.
  void SetUp() override {
    std::string devices = mav::platform::MachineRoot() + "/dosdevices";
    mav::test::MakeFolders(devices);
    m_link = devices + "/d:";
    // A link left behind by a run that ended early would make symlink fail with EEXIST.
    unlink(m_link.c_str());
    ASSERT_EQ(symlink(m_drive.path().c_str(), m_link.c_str()), 0);
  }
  void TearDown() override { unlink(m_link.c_str()); }

  // Gives the native path, which lets a test prepare and inspect files without the calls it is
  // testing.
  std::string OnDrive(const std::string& name) const { return m_drive / name; }

  TempFolder m_drive;
  std::string m_link;
};

// Asks for read sharing only, yet tests below open one file twice for writing or appending and
// expect both handles: the share mode does not bar a second open.
HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
}

// Rewinds first, so the result does not depend on where the handle stood, and leaves the position
// behind the last byte read. One read of at most 4096 bytes is made; longer content would come
// back cut.
std::string ReadAll(HANDLE file) {
  LARGE_INTEGER start{};
  EXPECT_TRUE(SetFilePointerEx(file, start, nullptr, FILE_BEGIN));
  std::string text(4096, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr));
  text.resize(read);
  return text;
}

// A write that succeeds but takes fewer bytes than given counts as a failure.
bool Write(HANDLE file, const std::string& text) {
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return ok && written == text.size();
}

TEST_F(FilesTest, WritesAndReadsThroughADrive) {
  HANDLE file = Open(u"D:\\log.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(Write(file, "first line\n"));
  EXPECT_TRUE(Write(file, "second\n"));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  // "first line\n" is 11 bytes and "second\n" is 7, together 18.
  EXPECT_EQ(size.QuadPart, 18);
  EXPECT_EQ(ReadAll(file), "first line\nsecond\n");

  LARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  ASSERT_TRUE(SetFilePointerEx(file, zero, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 18);
  LARGE_INTEGER back{};
  // From the end at 18, seven bytes back is 11, the start of the second line.
  back.QuadPart = -7;
  ASSERT_TRUE(SetFilePointerEx(file, back, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 11);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadFileText(OnDrive("log.txt")), "first line\nsecond\n");
}

TEST_F(FilesTest, NonAsciiNamesReachTheFileSystemAsUtf8) {
  HANDLE file = Open(u"D:\\caf\u00e9 \u6587.txt", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(file, "x"));
  CloseHandle(file);
  // The narrow literal spells the same name in UTF-8, so finding the file by it proves the
  // conversion.
  EXPECT_EQ(ReadFileText(OnDrive("caf\u00e9 \u6587.txt")), "x");
}

TEST_F(FilesTest, DispositionsFollowWin32) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    const char* contentAfter;  // null: no file
  };
  // Each disposition runs once with the file absent and once with it present. CREATE_ALWAYS and
  // OPEN_ALWAYS both succeed on a present file and report ERROR_ALREADY_EXISTS; only the content
  // tells them apart, emptied by the first and kept by the second.
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " on a file" : " on nothing"));
    const std::string native = OnDrive("f.txt");
    unlink(native.c_str());
    if (c.exists) WriteFileText(native, "old");
    // An arbitrary code, so the rows expecting ERROR_SUCCESS prove that a successful open resets
    // the last error instead of leaving it alone.
    SetLastError(12345);
    HANDLE file = Open(u"D:\\f.txt", GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    EXPECT_EQ(mav::test::PathExists(native), c.contentAfter != nullptr);
    if (c.contentAfter) {
      EXPECT_EQ(ReadFileText(native), c.contentAfter);
    }
  }
}

TEST_F(FilesTest, BadArgumentsAreRefusedWithTheirCodes) {
  struct Case {
    const char16_t* path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  };
  // D:\x does not exist in any row, so the rows that give ERROR_INVALID_PARAMETER for it show that
  // the arguments are judged before the file is looked for. A missing last component gives
  // ERROR_FILE_NOT_FOUND, a missing folder or drive ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {nullptr, GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_PARAMETER},
      {u"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {u"D:\\x", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      {u"D:\\x", GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
      {u"D:\\x", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},  // truncating needs write access
      {u"D:\\missing\\x", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {u"Q:\\x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},  // a drive without link
      {u"D:\\x", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? mav::test::U8(c.path) : "null");
    SetLastError(0);
    EXPECT_EQ(CreateFileW(c.path, c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(FilesTest, OnlyRegularFilesOpenAndNothingBlocks) {
  mav::test::MakeFolders(OnDrive("folder"));
  // A plain POSIX open of a pipe for reading or for writing alone waits until the other end is
  // opened, and nobody opens it here.
  ASSERT_EQ(mkfifo(OnDrive("pipe").c_str(), 0666), 0);
  // Should an open block on the pipe, the alarm ends the test program instead of hanging it.
  alarm(30);
  // The last path is a native one: a device is refused like the folder and the pipe, even though
  // it could be opened and read.
  const std::u16string paths[] = {u"D:\\folder", u"D:\\pipe", u"/dev/null"};
  for (const auto& path : paths) {
    for (DWORD access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
      for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
        SCOPED_TRACE(testing::Message() << mav::test::U8(path) << " access " << std::hex << access << " disposition "
                                        << disposition);
        SetLastError(0);
        HANDLE file = Open(path, access, disposition);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      }
    }
  }
  // Cancels the pending alarm, which would otherwise end the program during a later test.
  alarm(0);
}

TEST_F(FilesTest, OpenReparsePointRefusesALinkAtTheLastComponent) {
  WriteFileText(OnDrive("target.txt"), "target");
  ASSERT_EQ(symlink(OnDrive("target.txt").c_str(), OnDrive("link.txt").c_str()), 0);
  // If this link were followed, OPEN_ALWAYS and CREATE_ALWAYS would create the file it names; the
  // check on "nowhere" after the loop would then fail.
  ASSERT_EQ(symlink(OnDrive("nowhere").c_str(), OnDrive("dangling").c_str()), 0);

  for (const char16_t* path : {u"D:\\link.txt", u"D:\\dangling"}) {
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
      SCOPED_TRACE(testing::Message() << mav::test::U8(path) << " disposition " << disposition);
      SetLastError(0);
      HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, disposition, FILE_FLAG_OPEN_REPARSE_POINT);
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
      DWORD error = GetLastError();
      // Either code is accepted; what matters is that the open is refused.
      EXPECT_TRUE(error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_ACCESS_DENIED) << error;
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  // CREATE_ALWAYS through the link would have emptied the target, so the intact text shows that
  // the refusal came before any change.
  EXPECT_EQ(ReadFileText(OnDrive("target.txt")), "target");
  EXPECT_FALSE(mav::test::PathExists(OnDrive("nowhere")));

  // The drive itself is a link; only the last component is checked.
  HANDLE file = Open(u"D:\\target.txt", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // Without the flag the link is followed.
  file = Open(u"D:\\link.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(file), "target");
  CloseHandle(file);
}

// Two handles append in turn to one file. The expected text holds the lines in the order of the
// calls, so neither handle may write at a position it remembered from before the other's write.
TEST_F(FilesTest, AppendDataWritesLandWholeAtTheEnd) {
  WriteFileText(OnDrive("log.txt"), "start\n");
  HANDLE first = Open(u"D:\\log.txt", FILE_APPEND_DATA, OPEN_ALWAYS);
  HANDLE second = Open(u"D:\\log.txt", GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  LARGE_INTEGER zero{};
  for (int i = 0; i < 3; ++i) {
    // Even a handle moved to the start writes at the end.
    ASSERT_TRUE(SetFilePointerEx(first, zero, nullptr, FILE_BEGIN));
    EXPECT_TRUE(Write(first, "one " + std::to_string(i) + "\n"));
    EXPECT_TRUE(Write(second, "two " + std::to_string(i) + "\n"));
  }
  // Only the second handle can be read from, as it was opened with GENERIC_READ as well.
  EXPECT_EQ(ReadAll(second), "start\none 0\ntwo 0\none 1\ntwo 1\none 2\ntwo 2\n");
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(FilesTest, AccessIsCheckedPerHandle) {
  WriteFileText(OnDrive("f.txt"), "abc");
  HANDLE reader = Open(u"D:\\f.txt", GENERIC_READ, OPEN_EXISTING);
  HANDLE writer = Open(u"D:\\f.txt", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Starts at 99 so that the zero expected below must have been written by the refused call.
  DWORD count = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(count, 0u);
  char buffer[4];
  count = 99;
  EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(count, 0u);
  // A null buffer is refused when there is a byte to write, but allowed for a length of zero.
  EXPECT_FALSE(WriteFile(writer, nullptr, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(WriteFile(writer, nullptr, 0, &count, nullptr));
  LARGE_INTEGER distance{};
  // The valid move methods are 0 to 2 (begin, current, end), so 7 must be refused even with a
  // distance of zero.
  EXPECT_FALSE(SetFilePointerEx(reader, distance, nullptr, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One byte before the beginning of the file: a negative position is an error and is not clamped
  // to zero.
  distance.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(reader, distance, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetFileSizeEx(reader, nullptr));
  CloseHandle(reader);
  CloseHandle(writer);
  // None of the refused writes, nor the empty one, changed the file.
  EXPECT_EQ(ReadFileText(OnDrive("f.txt")), "abc");
}

// Finds the descriptor of this process that has the file open.
int DescriptorOf(const std::string& path) {
  // The entries in /proc name the resolved path, so links on the way, the temporary folder's
  // included, must be resolved before comparing. The file has to exist, as canonical throws
  // otherwise.
  std::string wanted = std::filesystem::canonical(path);
  DIR* folder = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* entry = readdir(folder)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no NUL, so the text is built from the returned length. For the entries "." and
    // ".." it fails with -1, and the length check skips them.
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == wanted) found = atoi(entry->d_name);
  }
  closedir(folder);
  return found;
}

TEST_F(FilesTest, DescriptorsCloseOnExecAndBlockNormally) {
  HANDLE file = Open(u"D:\\f.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  int fd = DescriptorOf(OnDrive("f.txt"));
  ASSERT_GE(fd, 0);
  // Without this flag a program started by exec would inherit the open file.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  // Opening must not wait on a pipe, as the test of irregular files demands, but the descriptor
  // kept for a regular file must be in normal blocking mode.
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  CloseHandle(file);
  EXPECT_EQ(DescriptorOf(OnDrive("f.txt")), -1);
}

TEST_F(FilesTest, BadHandlesGiveInvalidHandle) {
  int local = 0;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"FilesTest.notAFile");
  ASSERT_NE(mutex, nullptr);
  HANDLE closed = Open(u"D:\\closed.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));

  // Null, the invalid value, an address that is no handle, a handle already closed and a live
  // handle of another kind. No handle is created between closing the fourth and the loop, so its
  // value cannot have been given out again.
  const HANDLE handles[] = {nullptr, INVALID_HANDLE_VALUE, &local, closed, mutex};
  for (HANDLE handle : handles) {
    SCOPED_TRACE(handle);
    char buffer[4] = {};
    DWORD count = 0;
    LARGE_INTEGER value{};
    // Clears the last error after each check, so every call has to set ERROR_INVALID_HANDLE
    // itself.
    auto expectInvalid = [](BOOL result) {
      EXPECT_FALSE(result);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
      SetLastError(0);
    };
    expectInvalid(ReadFile(handle, buffer, sizeof buffer, &count, nullptr));
    expectInvalid(WriteFile(handle, buffer, sizeof buffer, &count, nullptr));
    expectInvalid(GetFileSizeEx(handle, &value));
    expectInvalid(SetFilePointerEx(handle, value, &value, FILE_BEGIN));
    // The mutex is a valid handle for CloseHandle, so it is spared here and closed once after the
    // loop, where a second close must fail.
    if (handle != mutex) expectInvalid(CloseHandle(handle));
  }
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, DeleteFileRemovesFilesOnly) {
  WriteFileText(OnDrive("f.txt"), "x");
  mav::test::MakeFolders(OnDrive("folder"));
  EXPECT_TRUE(DeleteFileW(u"D:\\f.txt"));
  EXPECT_FALSE(mav::test::PathExists(OnDrive("f.txt")));

  struct Case {
    const char16_t* path;
    DWORD error;
  };
  // The first row names the file deleted just above, so a repeated delete reports it as missing.
  const Case cases[] = {
      {u"D:\\f.txt", ERROR_FILE_NOT_FOUND}, {u"D:\\nowhere\\f.txt", ERROR_PATH_NOT_FOUND},
      {u"D:\\folder", ERROR_ACCESS_DENIED}, {u"D:", ERROR_ACCESS_DENIED},  // the drive's link stays
      {u"", ERROR_PATH_NOT_FOUND},          {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? mav::test::U8(c.path) : "null");
    EXPECT_FALSE(DeleteFileW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(mav::test::PathExists(OnDrive("folder")));
  // Deleting "D:" could have removed the link that makes the drive; every later path on it would
  // then fail.
  EXPECT_TRUE(mav::test::PathExists(m_link));
}

// Without MOVEFILE_REPLACE_EXISTING a taken name stays as it was, also on a file system whose
// rename cannot refuse one (NFS answers EINVAL to the flag), where the name is made by a link.
TEST_F(FilesTest, MoveFileNeverReplacesUnlessAsked) {
  for (const bool renameRefusesTheFlag : {false, true}) {
    SCOPED_TRACE(renameRefusesTheFlag ? "through a link" : "by a rename");
    // Held by pointer so that the first round runs without the fault and the second can lift it
    // midway. From the first call on, renameat2 then fails with EINVAL.
    std::unique_ptr<mav::test::FailNthCall<&mav::platform::SystemCalls::renameat2>> noFlag;
    if (renameRefusesTheFlag)
      noFlag = std::make_unique<mav::test::FailNthCall<&mav::platform::SystemCalls::renameat2>>(
          1, EINVAL, nullptr, mav::test::Failing::FromThenOn);
    WriteFileText(OnDrive("new"), "new");
    WriteFileText(OnDrive("taken"), "taken");
    // The name is taken although its target does not exist; an existence test that follows links
    // would wrongly find it free.
    ASSERT_EQ(symlink(OnDrive("nowhere").c_str(), OnDrive("dangling").c_str()), 0);
    struct Case {
      const char16_t* to;
      DWORD error;
    };
    const Case cases[] = {
        {u"D:\\taken", ERROR_ALREADY_EXISTS},
        {u"D:\\dangling", ERROR_ALREADY_EXISTS},
        {u"D:\\nowhere\\new", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(mav::test::U8(c.to));
      EXPECT_FALSE(MoveFileExW(u"D:\\new", c.to, MOVEFILE_WRITE_THROUGH));
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(ReadFileText(OnDrive("taken")), "taken");
    // The move to the dangling name must not have created the file the link points to.
    EXPECT_FALSE(mav::test::PathExists(OnDrive("nowhere")));
    EXPECT_FALSE(MoveFileExW(u"D:\\missing", u"D:\\free", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    EXPECT_TRUE(MoveFileExW(u"D:\\new", u"D:\\free", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadFileText(OnDrive("free")), "new");
    EXPECT_FALSE(mav::test::PathExists(OnDrive("new")));
    // The replacing move below runs without the fault in both rounds; in the first there is
    // nothing to lift.
    noFlag.reset();
    EXPECT_TRUE(MoveFileExW(u"D:\\free", u"D:\\taken", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFileText(OnDrive("taken")), "new");
    // The second round creates these names anew, and symlink would fail on a leftover "dangling".
    // The names "new" and "free" are already gone through the moves.
    for (const char* name : {"taken", "dangling"}) unlink(OnDrive(name).c_str());
  }
}

TEST_F(FilesTest, CreateDirectoryMakesOneLevel) {
  EXPECT_TRUE(CreateDirectoryW(u"D:\\Video", nullptr));
  EXPECT_EQ(GetFileAttributesW(u"D:\\Video"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // A trailing backslash is accepted and does not count as a further, empty component.
  EXPECT_TRUE(CreateDirectoryW(u"D:\\Video\\Index\\", nullptr));
  EXPECT_TRUE(mav::test::PathExists(OnDrive("Video/Index")));

  EXPECT_FALSE(CreateDirectoryW(u"D:\\Video", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The parent D:\a does not exist and is not created along the way.
  EXPECT_FALSE(CreateDirectoryW(u"D:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(CreateDirectoryW(u"Q:\\a", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, FileAttributesFollowLinks) {
  WriteFileText(OnDrive("f.txt"), "x");
  WriteFileText(OnDrive("ro.txt"), "x");
  // Mode 0444 has no write bit, which shows as the read-only attribute in place of
  // FILE_ATTRIBUTE_NORMAL.
  chmod(OnDrive("ro.txt").c_str(), 0444);
  mav::test::MakeFolders(OnDrive("folder"));
  ASSERT_EQ(symlink(OnDrive("folder").c_str(), OnDrive("folder-link").c_str()), 0);

  struct Case {
    const char16_t* path;
    DWORD attributes;
    DWORD error;
  };
  // The code depends on which part is missing: the last component gives ERROR_FILE_NOT_FOUND,
  // anything before it ERROR_PATH_NOT_FOUND. A file used as a folder, as in D:\f.txt\x, counts as
  // the second, and so does a drive or server that cannot be found, even when nothing follows it.
  const Case cases[] = {
      {u"D:", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"D:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"d:\\folder", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"D:\\folder-link", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"D:\\f.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {u"D:\\ro.txt", FILE_ATTRIBUTE_READONLY, 0},
      {u"D:\\missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"D:\\missing\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {u"D:\\f.txt\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {u"Q:", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},  // a missing drive
      {u"Q:\\", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {u"Q:\\Video", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(mav::test::U8(c.path));
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
    // Zero marks the rows that succeed; the last error is not examined for them.
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

// A loop of symbolic links (a link to itself, a folder on the way, a drive whose link leads
// back to it) is neither a missing file nor a missing folder, on every call that meets it.
TEST_F(FilesTest, ALoopOfSymbolicLinksIsReportedAsOne) {
  // symlink stores its target without resolving it, so a link to itself can be made; the loop is
  // met only when the path is used.
  ASSERT_EQ(symlink(OnDrive("loop").c_str(), OnDrive("loop").c_str()), 0);
  ASSERT_EQ(symlink(OnDrive("there").c_str(), OnDrive("back").c_str()), 0);
  ASSERT_EQ(symlink(OnDrive("back").c_str(), OnDrive("there").c_str()), 0);
  // A second drive, L:, whose link points at itself. TearDown removes only D:, so this test
  // unlinks it at the end.
  std::string drive = mav::platform::MachineRoot() + "/dosdevices/l:";
  unlink(drive.c_str());
  ASSERT_EQ(symlink(drive.c_str(), drive.c_str()), 0);

  // The loop stands as the last component, as a folder on the way, and as the drive itself,
  // reached directly or through two links that name each other.
  const char16_t* paths[] = {u"D:\\loop", u"D:\\there", u"D:\\loop\\MAV.XML", u"L:\\MAV.XML", u"L:\\Video\\x"};
  for (const char16_t* path : paths) {
    SCOPED_TRACE(mav::test::U8(path));
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
      SetLastError(0);
      EXPECT_EQ(Open(path, GENERIC_READ | GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE) << disposition;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME)) << disposition;
    }
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    ULARGE_INTEGER available{};
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(path, &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  }
  // Both paths meet the loop before their last component, so neither call gets as far as the name
  // it should create or delete.
  for (const char16_t* path : {u"D:\\loop\\x", u"L:\\x"}) {
    SCOPED_TRACE(mav::test::U8(path));
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryW(path, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  }
  // The bare drive has no component after the link, so the failure must come from resolving the
  // drive itself.
  for (const char16_t* path : {u"L:", u"L:\\"}) {
    SCOPED_TRACE(mav::test::U8(path));
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    ULARGE_INTEGER available{};
    EXPECT_FALSE(GetDiskFreeSpaceExW(path, &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  }
  // The code is 1921, hexadecimal 0x781, placed under the 0x8007 prefix that marks a failed Win32
  // result.
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)), 0x80070781u);
  unlink(drive.c_str());
}

}  // namespace
