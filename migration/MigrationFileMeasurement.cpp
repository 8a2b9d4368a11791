#include "migration/MigrationFileMeasurement.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>

#include "platform/Paths.h"
#include "platform/SystemCalls.h"

namespace fs = boost::filesystem;
using mav::platform::Sys;

namespace {

constexpr LONG kContentFiles = 1;
constexpr LONG kIndexFiles = 2;

// A name pattern with the endings that every name it matches has: comparing the ending is a
// few nanoseconds, regex_match over a hundred, and a storage folder holds as many files of the
// other kind. The regex still decides for every name that passes.
class NamePattern {
 public:
  NamePattern(const char* regex, std::initializer_list<const char*> endings) : m_regex(regex), m_endings(endings) {}

  // The names come from the native (UTF-8) paths; the patterns are ASCII after ".*", so a
  // byte-wise match counts the same names as one over code points. *results is the caller's
  // scratch, kept from name to name: making it anew is a third of a match's time.
  bool Matches(const char* name, size_t length, boost::cmatch* results) const {
    bool mayMatch = false;
    for (const char* ending : m_endings) mayMatch = mayMatch || EndsWith(name, length, ending);
    return mayMatch && boost::regex_match(name, name + length, *results, m_regex);
  }

 private:
  static bool EndsWith(const char* name, size_t length, const char* ending) {
    const size_t n = std::strlen(ending);
    return length >= n && std::memcmp(name + length - n, ending, n) == 0;
  }

  boost::regex m_regex;
  std::vector<const char*> m_endings;
};

// Built once: matching is the hot part of a walk over millions of entries.
const NamePattern& PatternFor(LONG type) {
  static const NamePattern index(".*(mvi|mei)", {"mvi", "mei"});
  static const NamePattern content(".*mav", {"mav"});
  return type == kIndexFiles ? index : content;
}

// Whether folders on the file system holding folder have 2 links plus one per subfolder, so
// that one with 2 links has no subfolders. FUSE and SMB/CIFS file systems often report 2 for
// every folder, btrfs 1, NFS what the server says: those are not trusted.
bool KeepsFolderLinkCounts(const std::string& folder) {
  struct statfs st;
  if (Sys().statfs(folder.c_str(), &st) != 0) return false;
  switch (st.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 as well
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// A descriptor of a folder being listed, through which its entries are looked up by name
// alone: a lookup by the full path resolves every folder above again.
class FolderDescriptor {
 public:
  FolderDescriptor() = default;
  explicit FolderDescriptor(int fd) : m_fd(fd) {}
  FolderDescriptor(FolderDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  FolderDescriptor& operator=(FolderDescriptor&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~FolderDescriptor() { Close(); }

  bool valid() const { return m_fd >= 0; }
  int get() const { return m_fd; }
  void Close() {
    if (m_fd >= 0) Sys().close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// A folder being listed; whether it is known to hold no subfolders (its entries then need no
// status query of their own); and its descriptor, when it could be opened.
struct OpenFolder {
  fs::directory_iterator entries;
  bool leaf;
  FolderDescriptor fd;
};

// The status of an entry of folder, by its name where the folder has a descriptor.
bool EntryStatus(const OpenFolder& folder, const std::string& path, const char* name, struct stat* st) {
  return (folder.fd.valid() ? Sys().fstatat(folder.fd.get(), name, st, AT_SYMLINK_NOFOLLOW)
                            : Sys().lstat(path.c_str(), st)) == 0;
}

// The entry's size as file_size reads it: a link is followed, and only a regular file has one.
bool EntrySize(const OpenFolder& folder, const fs::path& path, const char* name, uintmax_t* size) {
  boost::system::error_code ec;
  if (!folder.fd.valid()) {
    *size = fs::file_size(path, ec);
    return !ec;
  }
  struct stat st;
  if (Sys().fstatat(folder.fd.get(), name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uintmax_t>(st.st_size);
  return true;
}

bool OutOfDescriptors(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

// Listings come first: when a folder cannot be opened for want of descriptors, those held only
// for looking up names are given up (those folders' entries are then read by path), so that the
// walk passes over no folder that it would pass over without them. True when any was held.
bool GiveUpDescriptors(std::vector<OpenFolder>& open) {
  bool held = false;
  for (OpenFolder& folder : open) {
    held = held || folder.fd.valid();
    folder.fd.Close();
  }
  return held;
}

// Adds the matching entries below one folder and their sizes to *tally. False on a failure.
bool WalkFolder(const std::string& folder, const NamePattern& pattern, MigrationFileTally* tally,
                const MigrationTallyObserver& observer) {
  boost::system::error_code ec;
  if (!fs::exists(fs::path(folder), ec) || ec) return false;
  // Folders are opened by their full path: resolving the drive link and the machine root once
  // spares each of those openings that part of the lookup. The walk sees the same folder.
  const fs::path resolved = fs::canonical(fs::path(folder), ec);
  const std::string root = ec ? folder : resolved.native();

  // Decided once for the tree, by the file system of its root; a folder with another device
  // number is the mount point of another file system, whose counts say nothing.
  struct stat rootStatus;
  const bool countsHold = KeepsFolderLinkCounts(root) && Sys().stat(root.c_str(), &rootStatus) == 0;
  const auto isLeaf = [&](const struct stat& st) {
    return countsHold && st.st_dev == rootStatus.st_dev && st.st_nlink == 2;
  };

  std::vector<OpenFolder> open;
  open.push_back({fs::directory_iterator(fs::path(root), ec), isLeaf(rootStatus), FolderDescriptor()});
  if (ec) return false;
  open.back().fd = FolderDescriptor(Sys().open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  const fs::directory_iterator end;
  boost::cmatch results;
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
    const size_t nameLength = native.size() - static_cast<size_t>(name - native.c_str());

    // Opened before the step, which drops this entry; a subfolder that cannot be opened or
    // listed is passed over.
    fs::directory_iterator subfolder;
    FolderDescriptor subfolderFd;
    bool enter = false;
    struct stat st;
    if (pattern.Matches(name, nameLength, &results)) {
      uintmax_t size = 0;
      if (!EntrySize(current, path, name, &size)) return false;
      // It has a size, so it is no folder to enter.
      ++tally->files;
      tally->bytes += size;
      if (observer) observer(*tally);
    } else if (!current.leaf && EntryStatus(current, native, name, &st) && S_ISDIR(st.st_mode)) {
      subfolder = fs::directory_iterator(path, ec);
      if (ec && OutOfDescriptors(ec) && GiveUpDescriptors(open)) subfolder = fs::directory_iterator(path, ec);
      enter = !ec;
      if (enter && current.fd.valid())
        subfolderFd =
            FolderDescriptor(Sys().openat(current.fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    }
    // A listing that fails part-way ends that folder; what it gave is kept.
    current.entries.increment(ec);
    if (ec) current.entries = end;
    if (enter) open.push_back({std::move(subfolder), isLeaf(st), std::move(subfolderFd)});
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

bool CountMigrationFiles(const WCHAR* storageFolder, const CStorageLocation& location, MigrationFileTally* tally,
                         const MigrationTallyObserver& observer) {
  if (!tally) return false;
  if (location.type != kIndexFiles && location.type != kContentFiles) return true;  // nothing of this kind leaves
  const std::u16string folder = JoinMigrationFolder(location.path, storageFolder);
  return WalkFolder(mav::platform::TranslatePath(folder.c_str()), PatternFor(location.type), tally, observer);
}

bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes) {
  if (!sizes) return false;
  MigrationFileTally content;
  MigrationFileTally index;
  for (const CStorageLocation& location : locations) {
    MigrationFileTally* tally = location.type == kIndexFiles ? &index : &content;
    if (!CountMigrationFiles(storageFolder, location, tally, {})) return false;
  }
  sizes->contentBytes = content.bytes;
  sizes->indexBytes = index.bytes;
  return true;
}
