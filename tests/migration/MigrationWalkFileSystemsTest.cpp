// The measurement on file systems that keep no Unix folder link counts or fail to open folders:
// the tests' FUSE mirror, a btrfs image on a loop device, tmpfs, and a process out of
// descriptors. Each gives the sums the plain file system gives. The mounts are made in a child
// process with a mount namespace of its own, so none outlives the test.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>

#include "LocationManagerTestSupport.h"
#include "MigrationSite.h"
#include "migration/MigrationFileMeasurement.h"
#include "platform/BlockingCall.h"
#include "support/BtrfsVolume.h"
#include "support/FuseMirror.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

constexpr uint64_t kGiB = 1073741824ull;

void WriteSized(const std::string& path, uint64_t bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  { std::ofstream create(path, std::ios::binary); }
  std::filesystem::resize_file(path, bytes);
}

struct Sums {
  bool ok;
  uint64_t content;
  uint64_t index;
  bool operator==(const Sums& other) const {
    return ok == other.ok && content == other.content && index == other.index;
  }
  bool operator!=(const Sums& other) const { return !(*this == other); }
};
void PrintTo(const Sums& sums, std::ostream* out) {
  *out << (sums.ok ? "ok" : "failed") << " content " << sums.content << " index " << sums.index;
}

// Each folder walked for its content files and for its index files, below Video.
Sums Measure(const std::vector<std::string>& folders) {
  std::vector<CStorageLocation> locations;
  for (const std::string& folder : folders) {
    locations.emplace_back(U16(folder).c_str(), 1);
    locations.emplace_back(U16(folder).c_str(), 2);
  }
  MigrationFileSizes sizes;
  const bool ok = MeasureMigrationFiles(u"Video", locations, &sizes);
  return {ok, ok ? sizes.contentBytes : 0, ok ? sizes.indexBytes : 0};
}
Sums Measure(const std::string& folder) { return Measure(std::vector<std::string>{folder}); }

// One walk of folder/Video for one kind of file, with what it says beside the tally.
struct Walked {
  bool counted;
  uint64_t bytes;
  std::vector<std::pair<std::string, DWORD>> passedOver;
};
Walked Walk(const std::string& folder, LONG type) {
  MigrationFileTally tally;
  MigrationWalkNotes notes;
  const bool counted = CountMigrationFiles(u"Video", CStorageLocation(U16(folder).c_str(), type), &tally, {}, &notes);
  Walked walked{counted, tally.bytes, {}};
  for (const PassedOverFolder& passed : notes.passedOver) walked.passedOver.emplace_back(passed.relative, passed.error);
  return walked;
}

// Below root/Video: files at every depth down to three folders, in three channel folders that
// list in name order (ch1 first) on the mirror. Half the storage folder's own files are made
// before the channel folders and half after, so that some list after a channel folder on file
// systems that list in the order of creation or in the reverse order.
void BuildTree(const std::string& root) {
  const auto writeTop = [&](const char* name) {
    WriteSized(root + "/Video/" + name + ".mav", 1);
    WriteSized(root + "/Video/" + name + ".mvi", 2);
  };
  writeTop("top0");
  writeTop("top1");
  for (const char* channel : {"ch1", "ch2", "ch3"}) {
    const std::string folder = root + "/Video/" + channel;
    WriteSized(folder + "/x.mav", 10);
    WriteSized(folder + "/x.mei", 20);
    WriteSized(folder + "/day/y.mav", 100);
    WriteSized(folder + "/day/hour/z.mav", 1000);
    WriteSized(folder + "/day/hour/z.mvi", 2000);
    WriteSized(folder + "/day/hour/z.MAV", 5);
  }
  writeTop("top2");
  writeTop("top3");
  // A link to a folder is not entered.
  WriteSized(root + "/Elsewhere/outside.mav", 500);
  std::filesystem::create_directory_symlink(root + "/Elsewhere", root + "/Video/ch1/linked");
}
constexpr Sums kWholeTree = {true, 3334, 6068};
constexpr Sums kOneChannel = {true, 1110, 2020};
constexpr Sums kChannelFilesOnly = {true, 10, 20};
constexpr Sums kStorageFolderFilesOnly = {true, 4, 8};

Sums Less(Sums sums, const Sums& part) { return {sums.ok, sums.content - part.content, sums.index - part.index}; }

// Lowers the soft descriptor limit for a scope so that only `free` more descriptors can be open.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int free) {
    // UndefinedBehaviorSanitizer needs descriptors for its first check of a call on a type; the
    // walk's failures will call the error category, so that check is made here.
    EXPECT_TRUE(boost::system::error_code(EMFILE, boost::system::system_category()).failed());
    EXPECT_TRUE(boost::system::error_code(EMFILE, boost::system::generic_category()).failed());
    getrlimit(RLIMIT_NOFILE, &m_old);
    int seen = 0;
    rlim_t limit = 0;
    for (int fd = 0; seen <= free; ++fd) {
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && ++seen > free) limit = static_cast<rlim_t>(fd);
    }
    rlimit lowered = m_old;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }

 private:
  rlimit m_old;
};

// What a walk that holds descriptors for its listings only counts below root/Video, each kind
// of file in a walk of its own: a stack of listings, a subfolder opened before its parent steps
// on, any folder that cannot be opened passed over. Short of descriptors, it passes over the
// folders that the measurement may pass over; which those are depends on the order in which
// the file system lists, as a parent whose listing ends gives its descriptor back.
Sums ListingOnlyCount(const std::string& root) {
  namespace fs = boost::filesystem;
  Sums sums = {true, 0, 0};
  for (LONG type : {1, 2}) {
    const boost::regex pattern(type == 1 ? ".*mav" : ".*(mvi|mei)");
    boost::system::error_code ec;
    std::vector<fs::directory_iterator> open;
    open.emplace_back(fs::path(root + "/Video"), ec);
    if (ec) return {false, 0, 0};
    const fs::directory_iterator end;
    while (!open.empty()) {
      if (open.back() == end) {
        open.pop_back();
        continue;
      }
      const fs::path path = open.back()->path();
      fs::directory_iterator subfolder;
      bool enter = false;
      if (boost::regex_match(path.filename().string(), pattern)) {
        const uintmax_t size = fs::file_size(path, ec);
        if (ec) return {false, 0, 0};
        (type == 1 ? sums.content : sums.index) += size;
      } else if (fs::is_directory(fs::symlink_status(path, ec))) {
        subfolder = fs::directory_iterator(path, ec);
        enter = !ec;
      }
      open.back().increment(ec);
      if (ec) open.back() = end;
      if (enter) open.push_back(std::move(subfolder));
    }
  }
  return sums;
}

// The tree below root counts whole; and with descriptors for only a few open folders, the
// folders that cannot be opened for want of them are passed over, and the rest is counted. The
// descriptors that the walk holds for anything but its listings must not take a folder's place.
void ExpectTreeCounts(const std::string& root) {
  EXPECT_EQ(Measure(root), kWholeTree) << root;
  // Once with descriptors to spare: the undefined-behaviour sanitizer's first check of a type
  // opens a pipe, and with none to spare it takes a sound object for a broken one.
  EXPECT_EQ(ListingOnlyCount(root), kWholeTree) << root;
  {
    DescriptorLimit limit(1);
    EXPECT_EQ(Measure(root), kStorageFolderFilesOnly) << root << " with a descriptor for one folder";
  }
  for (int folders = 2; folders <= 4; ++folders) {
    DescriptorLimit limit(folders);
    const Sums listingOnly = ListingOnlyCount(root);
    EXPECT_NE(listingOnly, kStorageFolderFilesOnly) << "with " << folders << ", channel folders are entered";
    EXPECT_EQ(Measure(root), listingOnly) << root << " with descriptors for " << folders << " folders";
  }
}

// In the parent: skips for why (when not ""), or runs the test again in a child that has a mount
// namespace of its own. The child (IsMountChild) runs the test's body.
bool IsMountChild() { return ChildRole() == "mounted"; }
void RunInMountChild(const std::string& why) {
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST(MigrationWalk, FoldersThatCannotBeOpenedForWantOfDescriptorsArePassedOver) {
  TempFolder folder;
  BuildTree(folder.path());
  ExpectTreeCounts(folder.path());
}

TEST(MigrationWalk, TmpfsKeepsLinkCountsAndCountsTheWholeTree) {
  if (!IsMountChild()) return RunInMountChild(CanMountTmpfs() ? "" : "needs root and mount namespaces");
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  TempFolder folder;
  ASSERT_EQ(MountTmpfs(folder / "tmpfs", 16 << 20), "");
  BuildTree(folder / "tmpfs");
  ExpectTreeCounts(folder / "tmpfs");
}

TEST(MigrationWalk, ABtrfsTreeCountsAsOnThePlainFileSystem) {
  if (!IsMountChild()) return RunInMountChild(BtrfsUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  TempFolder folder;
  BtrfsVolume volume(folder / "btrfs.img", folder / "btrfs");
  ASSERT_EQ(volume.Error(), "");
  // A subvolume has a device number of its own, as a mount point has.
  std::filesystem::create_directories(folder / "btrfs/Video");
  ASSERT_EQ(volume.MakeSubvolume(folder / "btrfs/Video/ch2"), "");
  BuildTree(folder / "btrfs");
  ExpectTreeCounts(folder / "btrfs");
}

// A bind mount of a folder on the way down (here the storage folder itself, and a channel
// folder below itself) leads back to where the walk already is: it is not entered again, and
// nothing is counted twice.
TEST(MigrationWalk, ABindMountOfAFolderAboveIsNotWalkedAgain) {
  if (!IsMountChild()) return RunInMountChild(CanMountTmpfs() ? "" : "needs root and mount namespaces");
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  TempFolder folder;
  const std::string root = folder / "tmpfs";
  ASSERT_EQ(MountTmpfs(root, 16 << 20), "");
  BuildTree(root);
  const std::string up = root + "/Video/ch3/day/up";
  const std::string again = root + "/Video/ch2/day/hour/again";
  std::filesystem::create_directories(up);
  std::filesystem::create_directories(again);
  ASSERT_EQ(mount((root + "/Video").c_str(), up.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mount((root + "/Video/ch2").c_str(), again.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  struct stat st;
  ASSERT_EQ(stat((up + "/ch1/x.mav").c_str(), &st), 0) << "the bind mount shows the storage folder again";
  EXPECT_EQ(Measure(root), kWholeTree);
  EXPECT_EQ(Walk(root, 1).passedOver.size(), 0u) << "a folder already walked is not one passed over";
}

class MigrationWalkOnFuse : public ::testing::Test {
 protected:
  std::string Source() const { return m_folder / "source"; }
  std::string Mount() const { return m_folder / "mount"; }

  TempFolder m_folder;
};

TEST_F(MigrationWalkOnFuse, FoldersThatReportTwoLinksAreEntered) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  BuildTree(Source());
  ASSERT_EQ(Measure(Source()), kWholeTree);
  for (bool linksTwo : {false, true}) {
    FuseMirrorFaults faults;
    faults.linksTwo = linksTwo;
    FuseMirror mirror(Source(), Mount(), faults);
    ASSERT_EQ(mirror.Error(), "");
    struct stat st;
    ASSERT_EQ(stat((Mount() + "/Video/ch1").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, linksTwo ? 2u : 3u) << "the mirror reports the links asked for";
    EXPECT_EQ(Measure(Mount()), kWholeTree) << (linksTwo ? "2 links everywhere" : "real link counts");
  }
}

TEST_F(MigrationWalkOnFuse, AFolderThatCannotBeOpenedOrListedIsPassedOver) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  BuildTree(Source());
  const Sums dayFolder = Less(kOneChannel, kChannelFilesOnly);  // a channel's day folder and below
  struct Case {
    const char* why;
    FuseMirrorFaults faults;
    Sums expected;
  } cases[] = {
      {"ch1 cannot be opened; ch2 and ch3 come after it",
       {true, {"/Video/ch1"}, {}, {}},
       Less(kWholeTree, kOneChannel)},
      {"ch1 cannot be listed", {true, {}, {"/Video/ch1"}, {}}, Less(kWholeTree, kOneChannel)},
      {"a folder two levels down", {true, {}, {"/Video/ch2/day"}, {}}, Less(kWholeTree, dayFolder)},
      {"ch1 fails after its first entry (day)", {true, {}, {}, {"/Video/ch1"}}, Less(kWholeTree, kChannelFilesOnly)},
      {"the same faults with real link counts",
       {false, {"/Video/ch1"}, {"/Video/ch2/day"}, {}},
       Less(Less(kWholeTree, kOneChannel), dayFolder)},
      {"the storage folder itself cannot be opened", {true, {"/Video"}, {}, {}}, {false, 0, 0}},
      {"the storage folder itself cannot be listed", {true, {}, {"/Video"}, {}}, {false, 0, 0}},
  };
  for (const Case& c : cases) {
    FuseMirror mirror(Source(), Mount(), c.faults);
    ASSERT_EQ(mirror.Error(), "") << c.why;
    EXPECT_EQ(Measure(Mount()), c.expected) << c.why;
  }
}

TEST_F(MigrationWalkOnFuse, AStorageFolderThatFailsPartWayKeepsWhatItCountedAndTheNextLocationIsWalked) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  BuildTree(Source());
  WriteSized(Source() + "/Other/Video/a.mvi", 3);
  WriteSized(Source() + "/Other/Video/b.mvi", 5);
  FuseMirrorFaults faults;
  faults.linksTwo = true;
  faults.failAfterFirst = {"/Video", "/Other/Video"};
  FuseMirror mirror(Source(), Mount(), faults);
  ASSERT_EQ(mirror.Error(), "");
  // Video lists ch1 first, Other/Video a.mvi.
  EXPECT_EQ(Measure({Mount(), Mount() + "/Other"}), (Sums{true, kOneChannel.content, kOneChannel.index + 3}));
}

TEST_F(MigrationWalkOnFuse, AMountInsideATreeThatKeepsLinkCountsIsEnteredWhole) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  // tmpfs keeps link counts; ch2 on it is the mount point of a mirror with 2 links everywhere.
  ASSERT_EQ(MountTmpfs(m_folder / "tmpfs", 16 << 20), "");
  BuildTree(m_folder / "tmpfs");
  std::filesystem::remove_all(m_folder / "tmpfs/Video/ch2");
  std::filesystem::create_directories(m_folder / "tmpfs/Video/ch2");
  BuildTree(Source());
  FuseMirrorFaults faults;
  faults.linksTwo = true;
  FuseMirror mirror(Source() + "/Video/ch1", m_folder / "tmpfs/Video/ch2", faults);
  ASSERT_EQ(mirror.Error(), "");
  EXPECT_EQ(Measure(m_folder / "tmpfs"), kWholeTree);
}

// A dead mount (the FUSE server killed, the mount left behind: every call on it fails with
// ENOTCONN) two levels inside the storage folder is passed over and named with its error; the
// rest is counted.
TEST_F(MigrationWalkOnFuse, ADeadMountInsideTheTreeIsPassedOverAndNamed) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  const std::string root = m_folder / "tmpfs";
  ASSERT_EQ(MountTmpfs(root, 16 << 20), "");
  BuildTree(root);
  BuildTree(Source());
  FuseMirror mirror(Source() + "/Video/ch1", root + "/Video/ch2/day");
  ASSERT_EQ(mirror.Error(), "");
  mirror.Kill();
  struct stat st;
  ASSERT_NE(stat((root + "/Video/ch2/day/x.mav").c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN);

  const Sums dayFolder = Less(kOneChannel, kChannelFilesOnly);
  const std::vector<std::pair<std::string, DWORD>> named = {{"ch2/day", platform::Win32ErrorFromErrno(ENOTCONN)}};
  const Walked content = Walk(root, 1);
  EXPECT_TRUE(content.counted);
  EXPECT_EQ(content.bytes, kWholeTree.content - dayFolder.content);
  EXPECT_EQ(content.passedOver, named);
  const Walked index = Walk(root, 2);
  EXPECT_TRUE(index.counted);
  EXPECT_EQ(index.bytes, kWholeTree.index - dayFolder.index);
  EXPECT_EQ(index.passedOver, named);
}

// A folder whose file system stopped answering (the mirror's process stopped) costs the walk
// one bound: it is passed over and named as ERROR_TIMEOUT, the rest is counted, and while its
// call is still stuck the next walk passes over it at once. Once the file system answers again
// and the stuck call has returned, it is walked as before.
TEST_F(MigrationWalkOnFuse, AFolderThatDoesNotAnswerIsPassedOverWithinTheBound) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  const auto bound = std::chrono::milliseconds(300);
  platform::SetBlockingCallBound(bound);
  const std::string root = m_folder / "tmpfs";
  ASSERT_EQ(MountTmpfs(root, 16 << 20), "");
  BuildTree(root);
  MakeFolders(Source());
  FuseMirror mirror(Source(), root + "/Video/ch2/day");
  ASSERT_EQ(mirror.Error(), "");
  const Sums dayFolder = Less(kOneChannel, kChannelFilesOnly);
  EXPECT_EQ(Measure(root), Less(kWholeTree, dayFolder)) << "the mirror of an empty folder hides ch2/day";
  mirror.Pause();

  const std::vector<std::pair<std::string, DWORD>> named = {{"ch2/day", ERROR_TIMEOUT}};
  for (const char* when : {"first", "while it is still stuck"}) {
    SCOPED_TRACE(when);
    const auto start = std::chrono::steady_clock::now();
    const Walked content = Walk(root, 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, bound + std::chrono::milliseconds(700));
    EXPECT_TRUE(content.counted);
    EXPECT_EQ(content.bytes, kWholeTree.content - dayFolder.content);
    EXPECT_EQ(content.passedOver, named);
  }

  mirror.Resume();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (platform::StuckBlockingCalls() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(platform::StuckBlockingCalls(), 0u);
  EXPECT_EQ(Measure(root), Less(kWholeTree, dayFolder));
  EXPECT_EQ(Walk(root, 2).passedOver.size(), 0u);
}

// The fault as the administrator meets it: the stored location S: is a mirror with 2 links on
// every folder, its index files lie four folders down, and the index target has too little room.
TEST_F(MigrationWalkOnFuse, TheCheckSaysIndexSpaceIsShortWhenTheFilesLieDeepInTheMirror) {
  if (!IsMountChild()) return RunInMountChild(FuseMirrorUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const std::string recordings = Source() + "/Video/ch01/2026-12-22/10";
  WriteSized(recordings + "/0000.mav", 4096);
  WriteSized(recordings + "/0000.mvi", kGiB + kGiB / 4);
  FuseMirrorFaults faults;
  faults.linksTwo = true;
  FuseMirror mirror(Source(), Mount(), faults);
  ASSERT_EQ(mirror.Error(), "");
  MapDrive('s', Mount());
  for (char letter : {'t', 'i'}) {
    // 2 GiB less the fixed 1024 MB reserve: 1073741824 bytes free.
    const std::string volume = m_folder / std::string("volume-") + letter;
    ASSERT_EQ(MountTmpfs(volume, 2 * kGiB), "");
    MapDrive(letter, volume);
  }
  DeleteProductValue(u"LeaveFreeSpacePercent");
  Recorder recorder;
  recorder.storageFolder = "Video";
  recorder.leaveSpaceFree = 1024;
  recorder.contentLocations = {"T:"};
  recorder.indexLocations = {"I:"};
  WriteSettings(recorder);
  WriteStoredLayout(u"Video", 1024, {{u"S:", 3}});

  auto manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager->SetNewConfig(CComBSTR(u"Video"), 1024, MakeSet({{u"T:", 1}, {u"I:", 2}})), S_OK);
  const Verdict verdict = CheckOf(manager);
  EXPECT_EQ(verdict.result, S_OK);
  EXPECT_EQ(verdict.code, InsufficientIndexSpace);
  EXPECT_EQ(verdict.message, u"Insufficient index file storage space is available; 1.25 GB needed, 1.00 GB available.");
}

}  // namespace
}  // namespace mav::test
