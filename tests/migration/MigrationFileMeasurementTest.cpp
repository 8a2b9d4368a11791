// The measurement on real folder trees below drive links of the test's private machine root.
#include "migration/MigrationFileMeasurement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using mav::test::TempFolder;
using mav::test::U16;

// Writes real bytes and makes the missing parents, so a test can name a file at any depth. An
// existing file is replaced.
void WriteSized(const std::string& path, size_t bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary: it is closed at the end of the statement, and the file has its full
  // size before a walk looks at it.
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Tests build a tree below Video and run it through Measure, which gives sums for both kinds, or
// through Count, which gives a tally of content files and notes about folders passed over.
class MigrationFileMeasurementTest : public ::testing::Test {
 protected:
  // Drive D: is a folder of the test; its storage folder is Video.
  void SetUp() override {
    const std::string devices = mav::platform::MachineRoot() + "/dosdevices";
    std::filesystem::create_directories(devices);
    // Creating a link fails when the name is taken, so a link left by an earlier test goes first.
    // Removing a name that does not exist is no error.
    std::filesystem::remove(devices + "/d:");
    std::filesystem::create_directory_symlink(m_drive.path(), devices + "/d:");
    // The storage folder exists but is empty, because a missing one fails the measurement where an
    // empty one gives zero sums.
    std::filesystem::create_directories(Video());
  }
  std::string Video() const { return m_drive / "Video"; }

  // Measures with the given (path, type) locations; the sums start at a mark that a failure leaves.
  bool Measure(const std::vector<std::pair<std::u16string, LONG>>& entries, const char16_t* folder = u"Video") {
    // Builds the locations in the order given and keeps duplicates, so a test can list one drive
    // twice.
    std::vector<CStorageLocation> locations;
    for (const auto& [path, type] : entries) locations.emplace_back(path.c_str(), type);
    // 777 is the sum of no tree here. A success has to replace it, even by 0, and a failure has to
    // leave it.
    m_sizes.contentBytes = m_sizes.indexBytes = 777;
    return MeasureMigrationFiles(folder, locations, &m_sizes);
  }

  // Counts D:'s content files into m_tally, from 0.
  bool Count(MigrationWalkNotes* notes) {
    // CountMigrationFiles adds to the tally it gets, so the one of an earlier count is cleared
    // first. The empty braces pass no observer.
    m_tally = {};
    return CountMigrationFiles(u"Video", CStorageLocation(u"D:", 1), &m_tally, {}, notes);
  }

  TempFolder m_drive;
  MigrationFileSizes m_sizes;
  MigrationFileTally m_tally;
};

TEST(MigrationFolderJoin, SeparatorOnlyWhenThePathDoesNotBeginWithABackslash) {
  struct Case {
    const char16_t* location;
    const char16_t* folder;
    const char16_t* joined;
  } cases[] = {
      {u"D:", u"Video", u"D:\\Video"},
      {u"\\\\server\\share", u"Video", u"\\\\server\\shareVideo"},
      {u"\\\\server\\share\\", u"Video", u"\\\\server\\share\\Video"},
      {u"D:", u"", u"D:\\"},
      {u"D:", nullptr, u"D:\\"},
      {u"D:\\Rec", u"Video", u"D:\\Rec\\Video"},
      {nullptr, u"Video", u"\\Video"},
  };
  for (const Case& c : cases) {
    // The joined text is compared as it is, without touching a drive; the null check only keeps
    // the failure message printable.
    EXPECT_EQ(JoinMigrationFolder(c.location, c.folder), c.joined)
        << mav::test::U8(c.location ? c.location : u"(null)");
  }
}

// The sum is 100 + 50. The upper case d.MVI and the e.mvi.bak, whose name goes on after the match,
// are left out, and c.mav belongs to the other kind.
TEST_F(MigrationFileMeasurementTest, IndexFilesEndInLowerCaseMviOrMei) {
  WriteSized(Video() + "/a.mvi", 100);
  WriteSized(Video() + "/b.mei", 50);
  WriteSized(Video() + "/c.mav", 7);
  WriteSized(Video() + "/d.MVI", 9);
  WriteSized(Video() + "/e.mvi.bak", 11);
  ASSERT_TRUE(Measure({{u"D:", 2}}));
  EXPECT_EQ(m_sizes.indexBytes, 150u);
  EXPECT_EQ(m_sizes.contentBytes, 0u);
}

// Content is told by the last letters of the name alone, so archivemav counts without a dot. The
// sum is 10 + 5 + 20 + 40; z.Mav with its 80 bytes differs in case, and the index file is not
// content.
TEST_F(MigrationFileMeasurementTest, ContentFilesNeedNoDotAndCountAtAnyDepth) {
  WriteSized(Video() + "/archivemav", 10);
  WriteSized(Video() + "/ch1/2026-12-22/18/x.mav", 5);
  WriteSized(Video() + "/ch1/2026-12-22/18/x.mvi", 3);
  WriteSized(Video() + "/ch2/y.mav", 20);
  WriteSized(Video() + "/ch2/deeper/still/deeper/z.mav", 40);
  WriteSized(Video() + "/ch2/deeper/still/deeper/z.Mav", 80);
  ASSERT_TRUE(Measure({{u"D:", 1}}));
  EXPECT_EQ(m_sizes.contentBytes, 75u);
  EXPECT_EQ(m_sizes.indexBytes, 0u);
}

// The two entries name the same folder with different types. Content gives 30 and index 4 + 2, so
// neither walk takes files from the other or counts its own twice.
TEST_F(MigrationFileMeasurementTest, ALocationListedForBothKindsIsWalkedForEach) {
  WriteSized(Video() + "/ch1/a.mav", 30);
  WriteSized(Video() + "/ch1/a.mvi", 4);
  WriteSized(Video() + "/a.mei", 2);
  ASSERT_TRUE(Measure({{u"D:", 1}, {u"D:", 2}}));
  EXPECT_EQ(m_sizes.contentBytes, 30u);
  EXPECT_EQ(m_sizes.indexBytes, 6u);
}

// Following the link would add 500 bytes from outside the storage folder; a link back to a parent
// could even keep a walk going round.
TEST_F(MigrationFileMeasurementTest, LinksToFoldersAreNotEntered) {
  TempFolder elsewhere;
  WriteSized(elsewhere / "outside.mav", 500);
  WriteSized(Video() + "/ch1/inside.mav", 5);
  std::filesystem::create_directory_symlink(elsewhere.path(), Video() + "/ch1/linked");
  ASSERT_TRUE(Measure({{u"D:", 1}}));
  EXPECT_EQ(m_sizes.contentBytes, 5u);
}

TEST_F(MigrationFileMeasurementTest, AnEmptyTreeGivesZeroSums) {
  ASSERT_TRUE(Measure({{u"D:", 1}, {u"D:", 2}}));
  EXPECT_EQ(m_sizes.contentBytes, 0u);
  EXPECT_EQ(m_sizes.indexBytes, 0u);
}

// An empty list is a success and not a failure: the marks set by Measure are replaced by zeros.
TEST_F(MigrationFileMeasurementTest, NoLocationsGiveZeroSums) {
  ASSERT_TRUE(Measure({}));
  EXPECT_EQ(m_sizes.contentBytes, 0u);
  EXPECT_EQ(m_sizes.indexBytes, 0u);
}

// An empty folder name joins to D:\, so the walk starts at the drive root and takes both the 12
// bytes there and the 1 byte inside Video.
TEST_F(MigrationFileMeasurementTest, AnEmptyStorageFolderWalksTheDriveRoot) {
  WriteSized(m_drive / "top.mav", 12);
  WriteSized(Video() + "/inside.mav", 1);
  ASSERT_TRUE(Measure({{u"D:", 1}}, u""));
  EXPECT_EQ(m_sizes.contentBytes, 13u);
}

// The location is a host path instead of a drive letter. The join puts a backslash before Video
// even then, so the joined path has to be translated before it can be opened.
TEST_F(MigrationFileMeasurementTest, ANativeLocationPathIsJoinedAndTranslated) {
  TempFolder other;
  WriteSized(other / "Video/n.mav", 8);
  ASSERT_TRUE(Measure({{U16(other.path()), 1}}));
  EXPECT_EQ(m_sizes.contentBytes, 8u);
}

// A name that ends in mav is taken for a content file whatever it stands for, and a folder there
// fails the whole measurement, though a.mav beside it could be counted.
TEST_F(MigrationFileMeasurementTest, AFolderWhoseNameMatchesFailsTheMeasurement) {
  WriteSized(Video() + "/a.mav", 5);
  std::filesystem::create_directories(Video() + "/x.mav");
  EXPECT_FALSE(Measure({{u"D:", 1}}));
  EXPECT_EQ(m_sizes.contentBytes, 777u) << "a failure leaves the sums alone";
  EXPECT_EQ(m_sizes.indexBytes, 777u);
  // The same folder is no index file, so an index walk passes it by.
  EXPECT_TRUE(Measure({{u"D:", 2}}));
}

// The first location is good in all cases and holds 5 bytes. A failure at the second must not let
// that part of the sum through.
TEST_F(MigrationFileMeasurementTest, AMissingOrUnwalkableFolderFailsTheWholeMeasurement) {
  WriteSized(Video() + "/a.mav", 5);
  TempFolder fileDrive;
  WriteSized(fileDrive / "Video", 3);  // the storage folder is a file there
  const std::string devices = mav::platform::MachineRoot() + "/dosdevices";
  std::filesystem::remove(devices + "/e:");
  std::filesystem::create_directory_symlink(fileDrive.path(), devices + "/e:");
  struct Case {
    const char16_t* second;
    const char* why;
  } cases[] = {{u"F:", "a drive that does not exist"},
               {u"E:", "a storage folder that is a file"},
               {u"D:\\NoSuchFolder", "a missing storage folder"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(Measure({{u"D:", 1}, {c.second, 1}})) << c.why;
    EXPECT_EQ(m_sizes.contentBytes, 777u) << c.why;
  }
}

// The walk's own calls failing, each as a file system fails them. What only spares work (a
// descriptor to look names up by, the link counts) is done without; an entry whose status cannot
// be read is not entered; a matching file whose size cannot be read fails the measurement.
// The count that mavstorage reports walks as the measurement does: the same files, their
// bytes equal to the measured sums, the observer told the running tally after each file.
TEST_F(MigrationFileMeasurementTest, TheCountingVariantCountsWhatTheMeasurementSums) {
  WriteSized(Video() + "/a.mvi", 100);
  WriteSized(Video() + "/deep/er/b.mei", 50);
  WriteSized(Video() + "/c.mav", 7);
  WriteSized(Video() + "/deep/d.mav", 3);
  WriteSized(Video() + "/e.MAV", 5);
  // Fills m_sizes first, because the table below takes its expected byte counts from it.
  ASSERT_TRUE(Measure({{u"D:", 1}, {u"D:", 2}}));

  struct Case {
    LONG type;
    uint64_t files;
    uint64_t bytes;
  } cases[] = {{1, 2, m_sizes.contentBytes}, {2, 2, m_sizes.indexBytes}, {3, 0, 0}};
  // Type 3 matches no files in a count: the walk succeeds with an empty tally and the observer is
  // not called. For types 1 and 2 the observer sees 1 and then 2, so it is told after each file
  // and not just at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MigrationFileTally tally;
    std::vector<uint64_t> seen;
    EXPECT_TRUE(CountMigrationFiles(u"Video", CStorageLocation(u"D:", c.type), &tally,
                                    [&](const MigrationFileTally& running) { seen.push_back(running.files); }));
    EXPECT_EQ(tally.files, c.files);
    EXPECT_EQ(tally.bytes, c.bytes);
    EXPECT_EQ(seen.size(), c.files);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
  }
  // Pins the measured sums themselves, 7 + 3 and 100 + 50, since the loop compared the count with
  // the measurement and both could be wrong together.
  EXPECT_EQ(m_sizes.contentBytes, 10u);
  EXPECT_EQ(m_sizes.indexBytes, 150u);

  // Where the measurement fails, so does the count; it adds to what it is given.
  MigrationFileTally tally{5, 5};
  EXPECT_TRUE(CountMigrationFiles(u"Video", CStorageLocation(u"D:", 2), &tally, {}));
  // The tally started at 5 files and the two index files were added to it.
  EXPECT_EQ(tally.files, 7u);
  std::filesystem::create_directories(Video() + "/x.mav");
  EXPECT_FALSE(Measure({{u"D:", 1}}));
  EXPECT_FALSE(CountMigrationFiles(u"Video", CStorageLocation(u"D:", 1), &tally, {}));
  EXPECT_FALSE(CountMigrationFiles(u"Missing", CStorageLocation(u"D:", 2), &tally, {}));
  // Without a tally there is nowhere to count into, and the call answers false.
  EXPECT_FALSE(CountMigrationFiles(u"Video", CStorageLocation(u"D:", 2), nullptr, {}));
}

// Whether fd is a descriptor of the folder named name (its last component).
bool IsFolder(int fd, const char* name) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // One byte is held back because readlink writes no terminator; it is added below.
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* last = std::strrchr(target, '/');
  // Compares just the last component, so x matches the folder x but not y inside it.
  return last && std::strcmp(last + 1, name) == 0;
}

// Listings that say nothing of their entries' types, as some file systems give them.
ssize_t ListingsWithoutTypes(int fd, void* buffer, size_t size) {
  // Goes to the default table and not to Sys(), whose entry points to this very function while
  // TypelessListings lives; calling that would never end.
  const ssize_t got = mav::platform::DefaultSystemCalls().getdents64(fd, buffer, size);
  // A listing that ended or failed gives 0 or -1, so the loop does not run and the result passes
  // through unchanged.
  for (ssize_t at = 0; at < got;) {
    auto* entry = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + at);
    entry->d_type = DT_UNKNOWN;
    // Records differ in length with their names, so the way to the next one is read from the
    // record itself.
    at += entry->d_reclen;
  }
  return got;
}

// Replaces the listing call for as long as the object lives and puts back the pointer it found,
// not the default, so it can stand inside another replacement. It cannot be copied, since a copy
// would restore the pointer a second time.
class TypelessListings {
 public:
  TypelessListings() : m_real(mav::platform::Sys().getdents64) {
    mav::platform::Sys().getdents64 = ListingsWithoutTypes;
  }
  ~TypelessListings() { mav::platform::Sys().getdents64 = m_real; }
  TypelessListings(const TypelessListings&) = delete;
  TypelessListings& operator=(const TypelessListings&) = delete;

 private:
  decltype(mav::platform::SystemCalls::getdents64) m_real;
};

// The walk's own calls failing, each as a file system fails them: the storage folder that
// cannot be reached, opened or listed fails the measurement; a subfolder that cannot be opened
// or listed is passed over and named with its error; a listing that fails part-way keeps what
// it gave and is named too; a matching file whose size cannot be read fails the measurement.
TEST_F(MigrationFileMeasurementTest, AFailingCallOfTheWalkGivesItsOwnOutcome) {
  using mav::platform::SystemCalls;
  using mav::test::Failing;
  using mav::test::FailNthCall;
  // Content is 10 + 20 + 40 + 80 = 150 bytes, each file with its own size, so a sum tells which
  // files were reached. The index file of 160 bytes must not appear in it.
  WriteSized(Video() + "/a.mav", 10);
  WriteSized(Video() + "/x/b.mav", 20);
  WriteSized(Video() + "/x/y/c.mav", 40);
  WriteSized(Video() + "/z/d.mav", 80);
  WriteSized(Video() + "/z/e.mvi", 160);
  struct Case {
    const char* what;
    // The fault is a local of the function, so it ends with the count and does not reach the
    // checks or the next case.
    std::function<bool(MigrationWalkNotes*)> count;  // the count of D:'s content files under the fault
    bool measured;
    uint64_t contentBytes;
    std::vector<std::pair<std::string, DWORD>> passedOver;  // in any order
  } cases[] = {
      {"stat of the storage folder: it cannot be reached",
       [&](MigrationWalkNotes* notes) {
         FailNthCall<&SystemCalls::stat> fault(1, EACCES, nullptr, Failing::FromThenOn);
         return Count(notes);
       },
       false,
       0,
       {}},
      {"open of the storage folder",
       [&](MigrationWalkNotes* notes) {
         FailNthCall<&SystemCalls::open> fault(1, EMFILE, nullptr, Failing::FromThenOn);
         return Count(notes);
       },
       false,
       0,
       {}},
      {"the first listing of the storage folder",
       [&](MigrationWalkNotes* notes) {
         FailNthCall<&SystemCalls::getdents64> fault(1, EIO);
         return Count(notes);
       },
       false,
       0,
       {}},
      {"openat of every subfolder",
       [&](MigrationWalkNotes* notes) {
         // Only the 10 bytes at the top are left. The folder y is not named, because its parent x
         // was never entered.
         FailNthCall<&SystemCalls::openat> fault(1, EMFILE, nullptr, Failing::FromThenOn);
         return Count(notes);
       },
       true,
       10,
       {{"x", ERROR_TOO_MANY_OPEN_FILES}, {"z", ERROR_TOO_MANY_OPEN_FILES}}},
      {"fstat of every subfolder opened",
       [&](MigrationWalkNotes* notes) {
         // Starts at the second call, since failing the first would hit the storage folder and not
         // a subfolder.
         FailNthCall<&SystemCalls::fstat> fault(2, EIO, nullptr, Failing::FromThenOn);
         return Count(notes);
       },
       true,
       10,
       {{"x", ERROR_IO_DEVICE}, {"z", ERROR_IO_DEVICE}}},
      {"the first listing of x",
       [&](MigrationWalkNotes* notes) {
         // The condition limits the fault to listings of x. Its 20 bytes and the 40 of y below it
         // are lost, while z is still walked: 10 + 80 = 90.
         FailNthCall<&SystemCalls::getdents64> fault(
             1, EACCES, [](int fd, void*, size_t) { return IsFolder(fd, "x"); }, Failing::FromThenOn);
         return Count(notes);
       },
       true,
       90,
       {{"x", ERROR_ACCESS_DENIED}}},
      {"the listing of x after its first part",
       [&](MigrationWalkNotes* notes) {
         // The first listing of x already gave both b.mav and y, so all 150 bytes count; x is
         // named all the same, because its listing did not come to its end.
         FailNthCall<&SystemCalls::getdents64> fault(2, EIO, [](int fd, void*, size_t) { return IsFolder(fd, "x"); });
         return Count(notes);
       },
       true,
       150,
       {{"x", ERROR_IO_DEVICE}}},
      {"listings without the entries' types: their own status says which are folders",
       [&](MigrationWalkNotes* notes) {
         TypelessListings typeless;
         return Count(notes);
       },
       true,
       150,
       {}},
      {"and that status cannot be read: no subfolder is entered",
       [&](MigrationWalkNotes* notes) {
         // Without types in the listing the walk has to ask for the status of each entry, which is
         // the call that the fault below breaks.
         TypelessListings typeless;
         // The flags tell the two uses of fstatat apart: with AT_SYMLINK_NOFOLLOW it asks what an
         // entry is, and with 0 it reads the size of a matching file.
         FailNthCall<&SystemCalls::fstatat> fault(
             1, EIO, [](int, const char*, struct stat*, int flags) { return flags == AT_SYMLINK_NOFOLLOW; },
             Failing::FromThenOn);
         return Count(notes);
       },
       true,
       10,
       {{"x", ERROR_IO_DEVICE}, {"z", ERROR_IO_DEVICE}}},
      {"fstatat of a matching file's size",
       [&](MigrationWalkNotes* notes) {
         // Hits the size of c.mav alone, two folders down. A size that cannot be read would make
         // the sum wrong, so it fails the count instead of being passed over.
         FailNthCall<&SystemCalls::fstatat> fault(
             1, EIO, [](int, const char* name, struct stat*, int flags) { return flags == 0 && *name == 'c'; });
         return Count(notes);
       },
       false,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MigrationWalkNotes notes;
    EXPECT_EQ(c.count(&notes), c.measured);
    // After a failure the tally is not looked at, so the 0 in those rows is not an expectation.
    if (c.measured) {
      EXPECT_EQ(m_tally.bytes, c.contentBytes);
    }
    std::vector<std::pair<std::string, DWORD>> passedOver;
    for (const PassedOverFolder& folder : notes.passedOver) passedOver.emplace_back(folder.relative, folder.error);
    // A directory lists its entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(passedOver.begin(), passedOver.end());
    EXPECT_EQ(passedOver, c.passedOver);
    if (!c.measured) {
      EXPECT_NE(notes.failure, static_cast<DWORD>(ERROR_SUCCESS));
    }
  }
  // With the faults gone the same tree measures in full, which also shows that the replaced calls
  // were put back.
  ASSERT_TRUE(Measure({{u"D:", 1}, {u"D:", 2}}));
  EXPECT_EQ(m_sizes.contentBytes, 150u);
  EXPECT_EQ(m_sizes.indexBytes, 160u);
}

// A real folder without rights, walked by a user who is not root.
TEST(MigrationFileMeasurementAsUser, AFolderWithoutRightsIsSkipped) {
  // Set for the walker child alone; in the parent it is normally null and is not used there.
  const char* tree = std::getenv("MAV_MEASURE_TREE");
  if (mav::test::ChildRole() == "walker") {
    std::vector<CStorageLocation> locations;
    locations.emplace_back(U16(tree).c_str(), 1);
    MigrationFileSizes sizes;
    // The closed folder does not fail the measurement: the sum is 5 + 6, without the 1000 bytes in
    // it.
    ASSERT_TRUE(MeasureMigrationFiles(u"Video", locations, &sizes));
    EXPECT_EQ(sizes.contentBytes, 11u);
    return;
  }
  // Root reads folders whatever their mode, so the walk needs another user, and only root can
  // switch to one.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a walk as another user";
  }
  char pattern[] = "/tmp/mavmeasure.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // mkdtemp makes the folder for its owner alone; the other user has to get through it to reach
  // Video.
  chmod(root.c_str(), 0755);
  WriteSized(root + "/Video/a.mav", 5);
  WriteSized(root + "/Video/ch/b.mav", 6);
  WriteSized(root + "/Video/ch/closed/hidden.mav", 1000);
  std::filesystem::permissions(
      root, std::filesystem::perms::all & ~std::filesystem::perms::group_write & ~std::filesystem::perms::others_write);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  // Comes after the loop, which would have opened the folder again.
  chmod((root + "/Video/ch/closed").c_str(), 0);

  char exe[PATH_MAX] = {};
  // The buffer starts zeroed and one byte is held back, so the path is terminated without further
  // work.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string filter = "--gtest_filter=" + mav::test::CurrentTestName();
  pid_t child = fork();
  if (child == 0) {
    setenv("MAV_TEST_ROLE", "walker", 1);
    setenv("MAV_MEASURE_TREE", root.c_str(), 1);
    // Gives up the user, the group and the extra groups, so that no right of root is left by which
    // the walker could enter the closed folder. The filter makes it run this one test, and the
    // role set above sends it into the walker branch.
    const char* argv[] = {"setpriv", "--reuid=65534", "--regid=65534",   "--clear-groups",
                          exe,       filter.c_str(),  "--gtest_brief=1", nullptr};
    execv("/usr/bin/setpriv", const_cast<char* const*>(argv));
    // Reached only when execv fails. _exit leaves at once, without running the exit handlers of
    // the copied test program.
    _exit(127);
  }
  const int code = mav::test::WaitChild(child);
  chmod((root + "/Video/ch/closed").c_str(), 0755);
  // The tree is removed before the outcome is judged, so neither a skip nor a failure leaves it
  // behind.
  std::filesystem::remove_all(root);
  // A program that could not be started says nothing about the measurement, so these codes skip
  // the test instead of failing it.
  if (code == 126 || code == 127) GTEST_SKIP() << "the test program cannot be run as nobody here";
  EXPECT_EQ(code, 0);
}

}  // namespace
