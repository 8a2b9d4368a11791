#include "migration/MigrationFileMeasurement.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>

#include "platform/Paths.h"

namespace fs = boost::filesystem;

namespace {

constexpr LONG kContentFiles = 1;
constexpr LONG kIndexFiles = 2;

// Built once: matching is the hot part of a walk over millions of entries. The names come from
// the native (UTF-8) paths; the patterns are ASCII after ".*", so a byte-wise match counts the
// same names as one over code points.
const boost::regex& PatternFor(LONG type) {
  static const boost::regex index(".*(mvi|mei)");
  static const boost::regex content(".*mav");
  return type == kIndexFiles ? index : content;
}

// Whether folders on the file system holding folder have 2 links plus one per subfolder, so
// that one with 2 links has no subfolders. FUSE and SMB/CIFS file systems often report 2 for
// every folder, btrfs 1, NFS what the server says: those are not trusted.
bool KeepsFolderLinkCounts(const std::string& folder) {
  struct statfs st;
  if (::statfs(folder.c_str(), &st) != 0) return false;
  switch (st.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// A folder being listed, and whether it is known to hold no subfolders (its entries then need
// no status query of their own).
struct OpenFolder {
  fs::directory_iterator entries;
  bool leaf;
};

// Adds the sizes of the matching entries below one folder to *sum. False on a failure.
bool WalkFolder(const std::string& folder, const boost::regex& pattern, uint64_t* sum) {
  boost::system::error_code ec;
  if (!fs::exists(fs::path(folder), ec) || ec) return false;
  // Every size is read by its full path: resolving the drive link and the machine root once
  // spares each of those reads that part of the lookup. The walk sees the same folder.
  const fs::path resolved = fs::canonical(fs::path(folder), ec);
  const std::string root = ec ? folder : resolved.native();

  // Decided once for the tree, by the file system of its root; a folder with another device
  // number is the mount point of another file system, whose counts say nothing.
  struct stat rootStatus;
  const bool countsHold = KeepsFolderLinkCounts(root) && ::stat(root.c_str(), &rootStatus) == 0;
  const auto isLeaf = [&](const struct stat& st) {
    return countsHold && st.st_dev == rootStatus.st_dev && st.st_nlink == 2;
  };

  std::vector<OpenFolder> open;
  open.push_back({fs::directory_iterator(fs::path(root), ec), isLeaf(rootStatus)});
  if (ec) return false;
  const fs::directory_iterator end;
  while (!open.empty()) {
    OpenFolder& current = open.back();
    if (current.entries == end) {
      open.pop_back();
      continue;
    }
    const fs::path& path = current.entries->path();
    const std::string& native = path.native();
    const std::string::size_type slash = native.rfind('/');
    const char* name = native.c_str() + (slash == std::string::npos ? 0 : slash + 1);

    // Opened before the step, which drops this entry; a subfolder that cannot be opened or
    // listed is passed over.
    fs::directory_iterator subfolder;
    bool enter = false;
    struct stat st;
    if (boost::regex_match(name, native.c_str() + native.size(), pattern)) {
      const uintmax_t size = fs::file_size(path, ec);
      if (ec) return false;
      *sum += size;  // it has a size, so it is no folder to enter
    } else if (!current.leaf && ::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      subfolder = fs::directory_iterator(path, ec);
      enter = !ec;
    }
    // A listing that fails part-way ends that folder; what it gave is kept.
    current.entries.increment(ec);
    if (ec) current.entries = end;
    if (enter) open.push_back({std::move(subfolder), isLeaf(st)});
  }
  return true;
}

}  // namespace

std::u16string JoinMigrationFolder(const WCHAR* locationPath, const WCHAR* storageFolder) {
  std::u16string joined = locationPath ? locationPath : u"";
  if (joined.empty() || joined[0] != u'\\') joined += u'\\';
  if (storageFolder) joined += storageFolder;
  return joined;
}

bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes) {
  if (!sizes) return false;
  MigrationFileSizes sums;
  for (const CStorageLocation& location : locations) {
    uint64_t* sum = nullptr;
    if (location.type == kIndexFiles) {
      sum = &sums.indexBytes;
    } else if (location.type == kContentFiles) {
      sum = &sums.contentBytes;
    } else {
      continue;  // nothing of this kind has to leave it
    }
    const std::u16string folder = JoinMigrationFolder(location.path, storageFolder);
    if (!WalkFolder(mav::platform::TranslatePath(folder.c_str()), PatternFor(location.type), sum)) return false;
  }
  *sizes = sums;
  return true;
}
