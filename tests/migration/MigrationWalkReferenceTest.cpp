// The measurement against a plain reference count on real trees with every kind of name and
// entry: the reference walks with Boost's recursive directory iterator in its default options,
// matches each whole name against the wide-character pattern and reads each size with
// file_size, as the measurement's rules say it. Both must agree on every tree, and with the
// sums worked out by hand, on the test's own folder and on tmpfs and btrfs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "migration/MigrationFileMeasurement.h"
#include "platform/Paths.h"
#include "platform/WideString.h"
#include "support/BtrfsVolume.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

namespace fs = boost::filesystem;

struct Count {
  bool ok;
  uint64_t bytes;
  bool operator==(const Count& other) const { return ok == other.ok && (!ok || bytes == other.bytes); }
};
void PrintTo(const Count& count, std::ostream* out) {
  if (count.ok) {
    *out << count.bytes << " bytes";
  } else {
    *out << "failed";
  }
}
constexpr Count kFails = {false, 0};

// The name as the wide-character pattern sees it: its code points.
std::wstring WideName(const fs::path& path) {
  const std::u16string utf16 = platform::Utf8ToUtf16(path.filename().native());
  std::wstring wide;
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < utf16.size()) {
      wide += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (utf16[++i] - 0xDC00));
    } else {
      wide += static_cast<wchar_t>(unit);
    }
  }
  return wide;
}

// The rules word for word: reachable, a recursive walk in the default options (links to folders
// not entered), every whole name matched, every matching entry's size read or the whole count
// fails; a failed step skips the entry, a second one ends the walk.
Count ReferenceCount(const std::string& location, LONG type) {
  const std::string folder =
      platform::TranslatePath(JoinMigrationFolder(platform::Utf8ToUtf16(location).c_str(), u"Video").c_str());
  boost::system::error_code ec;
  if (!fs::exists(fs::path(folder), ec) || ec) return kFails;
  const boost::wregex pattern(type == 2 ? L".*(mvi|mei)" : L".*mav");
  fs::recursive_directory_iterator entries(fs::path(folder), ec);
  if (ec) return kFails;
  const fs::recursive_directory_iterator end;
  uint64_t sum = 0;
  while (entries != end) {
    if (boost::regex_match(WideName(entries->path()), pattern)) {
      const uintmax_t size = fs::file_size(entries->path(), ec);
      if (ec) return kFails;
      sum += size;
    }
    entries.increment(ec);
    if (ec && entries != end) {
      entries.disable_recursion_pending();
      entries.increment(ec);
    }
    if (ec) break;
  }
  return {true, sum};
}

Count MeasuredCount(const std::string& location, LONG type) {
  std::vector<CStorageLocation> locations;
  locations.emplace_back(U16(location).c_str(), type);
  MigrationFileSizes sizes;
  if (!MeasureMigrationFiles(u"Video", locations, &sizes)) return kFails;
  return {true, type == 2 ? sizes.indexBytes : sizes.contentBytes};
}

// One entry of a tree, its path relative to the location; parents are made as needed.
struct Entry {
  enum Kind { File, Folder, Link, HardLink, Pipe } kind;
  std::string path;
  uint64_t size = 0;        // File
  std::string target = {};  // Link: as written, "@" standing for the location; HardLink: a path
};

Entry File(std::string path, uint64_t size) { return {Entry::File, std::move(path), size}; }
Entry Folder(std::string path) { return {Entry::Folder, std::move(path)}; }
Entry Link(std::string path, std::string target) { return {Entry::Link, std::move(path), 0, std::move(target)}; }
Entry HardLink(std::string path, std::string existing) {
  return {Entry::HardLink, std::move(path), 0, std::move(existing)};
}
Entry Pipe(std::string path) { return {Entry::Pipe, std::move(path)}; }

void Build(const std::string& location, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const std::string path = location + "/" + entry.path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (entry.kind) {
      case Entry::File: {
        {
          std::ofstream create(path, std::ios::binary);
        }
        std::filesystem::resize_file(path, entry.size);  // sparse: any size costs nothing
        break;
      }
      case Entry::Folder:
        std::filesystem::create_directories(path);
        break;
      case Entry::Link: {
        std::string target = entry.target;
        if (!target.empty() && target[0] == '@') target = location + target.substr(1);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        break;
      }
      case Entry::HardLink:
        ASSERT_EQ(link((location + "/" + entry.target).c_str(), path.c_str()), 0) << path;
        break;
      case Entry::Pipe:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        break;
    }
  }
}

// Level k of a chain of folders d/d/.../d holds k.mav (k bytes) and k.mvi (1000 k bytes).
std::vector<Entry> DeepChain(int levels) {
  std::vector<Entry> entries;
  std::string folder = "Video";
  for (int k = 1; k <= levels; ++k) {
    folder += "/d";
    entries.push_back(File(folder + "/" + std::to_string(k) + ".mav", k));
    entries.push_back(File(folder + "/" + std::to_string(k) + ".mvi", 1000 * k));
  }
  return entries;
}

// One folder of files f0001.mav ... (i bytes) and f0001.mei ... (2 i bytes), more than one
// listing call reads, with three subfolders among them.
std::vector<Entry> WideFolder(int files) {
  std::vector<Entry> entries;
  for (int i = 1; i <= files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Video/many/f%04d", i);
    entries.push_back(File(std::string(name) + ".mav", i));
    entries.push_back(File(std::string(name) + ".mei", 2 * i));
    if (i % 1000 == 0) entries.push_back(File("Video/many/sub" + std::to_string(i) + "/s.mav", 7));
  }
  return entries;
}

struct Case {
  const char* what;
  std::vector<Entry> entries;
  Count content;
  Count index;
};

std::vector<Case> Cases() {
  return {
      {"names of every ending",
       {File("Video/a.mav", 1), File("Video/b.mvi", 2), File("Video/c.mei", 4), File("Video/D.MAV", 8),
        File("Video/e.Mav", 16), File("Video/archivemav", 32), File("Video/f.mvi.bak", 64), File("Video/mav", 128),
        File("Video/.mav", 256), File("Video/x.mavx", 512), File("Video/mei", 1024), File("Video/amvi", 2048),
        File("Video/x.mv", 4096), File("Video/MVI", 8192), File("Video/x.mev", 16384), File("Video/mavmvi", 32768),
        File("Video/av", 65536)},
       {true, 1 + 32 + 128 + 256},
       {true, 2 + 4 + 1024 + 2048 + 32768}},
      {"names of any characters",
       {File("Video/Kamera Süd/Ünïcødé 日本.mav", 1), File("Video/with space .mav", 2),
        File("Video/line\nbreak.mav", 4), File("Video/ends in a newline.mav\n", 8), File("Video/bad\xff\xfe.mvi", 16),
        File("Video/tab\t.mei", 32), File("Video/\xf0\x9f\x8e\xa5 clip.mav", 64), File("Video/\xffmav", 128),
        File("Video/ .mei", 256), File("Video/-mav", 512), File("Video/folder\nwith a newline/inner.mvi", 1024),
        File("Video/x.ma\xcc\x81v", 2048)},
       {true, 1 + 2 + 4 + 64 + 128 + 512},
       {true, 16 + 32 + 256 + 1024}},
      {"folders empty and deep",
       [] {
         std::vector<Entry> entries = DeepChain(48);
         entries.push_back(Folder("Video/empty"));
         entries.push_back(Folder("Video/empty too/and below"));
         return entries;
       }(),
       {true, 48 * 49 / 2},
       {true, 1000 * 48 * 49 / 2}},
      {"a folder of thousands of files", WideFolder(3000), {true, 3000 * 3001 / 2 + 3 * 7}, {true, 3000 * 3001}},
      {"a folder named x.mav",
       {Folder("Video/x.mav"), File("Video/x.mav/in.mvi", 5), File("Video/a.mvi", 3)},
       kFails,
       {true, 8}},
      {"a folder named y.mei", {File("Video/y.mei/z.mav", 7), File("Video/b.mav", 1)}, {true, 8}, kFails},
      {"links to files count their targets",
       {File("Video/real.bin", 1000), Link("Video/l.mav", "real.bin"), File("Video/a.mav", 5),
        Link("Video/m.mav", "a.mav"), Link("Video/sub/up.mav", "../a.mav"), Link("Video/abs.mav", "@/Video/a.mav"),
        Link("Video/chain.mav", "chain1"), Link("Video/chain1", "real.bin"), File("Outside/o.bin", 300),
        Link("Video/out.mav", "../Outside/o.bin"), Link("Video/i.mvi", "real.bin")},
       {true, 1000 + 5 + 5 + 5 + 5 + 1000 + 300},
       {true, 1000}},
      {"links to folders are not entered",
       {File("Elsewhere/e.mav", 50), File("Elsewhere/e.mvi", 60), Link("Video/to elsewhere", "../Elsewhere"),
        Link("Video/loop", "."), Link("Video/up", ".."), Link("Video/abs", "@/Elsewhere"), File("Video/k.mav", 1)},
       {true, 1},
       {true, 0}},
      {"a link to a folder named y.mav",
       {File("Elsewhere/e.mvi", 60), Link("Video/y.mav", "../Elsewhere"), File("Video/q.mvi", 2)},
       kFails,
       {true, 2}},
      {"a dangling link named gone.mav",
       {Link("Video/gone.mav", "nowhere"), File("Video/ok.mvi", 3)},
       kFails,
       {true, 3}},
      {"a dangling link of another name",
       {Link("Video/gone", "nowhere"), File("Video/a.mav", 4)},
       {true, 4},
       {true, 0}},
      {"a link that loops on itself", {Link("Video/self.mvi", "self.mvi"), File("Video/a.mav", 4)}, {true, 4}, kFails},
      {"a pipe named p.mav", {Pipe("Video/p.mav"), File("Video/a.mvi", 6)}, kFails, {true, 6}},
      {"hard links count each time",
       {File("Video/a.mav", 10), HardLink("Video/ch/b.mav", "Video/a.mav"), HardLink("Video/ch/c.bin", "Video/a.mav"),
        HardLink("Video/ch/d.mvi", "Video/a.mav")},
       {true, 20},
       {true, 10}},
      {"an empty storage folder", {Folder("Video")}, {true, 0}, {true, 0}},
      {"a storage folder that is a link to a folder",
       {File("Real/a.mav", 9), File("Real/sub/b.mei", 4), Link("Video", "Real")},
       {true, 9},
       {true, 4}},
      {"a storage folder that is a link to a file", {File("Real", 9), Link("Video", "Real")}, kFails, kFails},
      {"no storage folder", {File("Other/a.mav", 1)}, kFails, kFails},
      {"a storage folder that is a file", {File("Video", 5)}, kFails, kFails},
  };
}

// Every case in a folder of its own below base: the measurement, the reference and the hand
// count agree for both kinds of file.
void ExpectEveryCaseCountsAsTheReference(const std::string& base) {
  int n = 0;
  for (const Case& c : Cases()) {
    const std::string location = base + "/case" + std::to_string(++n);
    std::filesystem::create_directories(location);
    Build(location, c.entries);
    if (::testing::Test::HasFatalFailure()) return;
    for (const auto& [type, expected] : {std::pair<LONG, Count>{1, c.content}, std::pair<LONG, Count>{2, c.index}}) {
      const char* kind = type == 1 ? "content" : "index";
      EXPECT_EQ(ReferenceCount(location, type), expected) << c.what << ", " << kind << " files, by the reference";
      EXPECT_EQ(MeasuredCount(location, type), expected) << c.what << ", " << kind << " files, measured";
    }
  }
}

bool IsMountChild() { return ChildRole() == "mounted"; }
void RunInMountChild(const std::string& why) {
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST(MigrationWalkReference, EveryKindOfNameAndEntryCountsAsTheReference) {
  TempFolder folder;
  ExpectEveryCaseCountsAsTheReference(folder.path());
}

TEST(MigrationWalkReference, OnTmpfs) {
  if (!IsMountChild()) return RunInMountChild(CanMountTmpfs() ? "" : "needs root and mount namespaces");
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  TempFolder folder;
  ASSERT_EQ(MountTmpfs(folder / "tmpfs", 64 << 20), "");
  ExpectEveryCaseCountsAsTheReference(folder / "tmpfs");
}

// btrfs keeps no Unix folder link counts, so every entry of every folder is looked at.
TEST(MigrationWalkReference, OnBtrfs) {
  if (!IsMountChild()) return RunInMountChild(BtrfsUnavailable());
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  TempFolder folder;
  BtrfsVolume volume(folder / "btrfs.img", folder / "btrfs");
  ASSERT_EQ(volume.Error(), "");
  ExpectEveryCaseCountsAsTheReference(folder / "btrfs");
}

}  // namespace
}  // namespace mav::test
