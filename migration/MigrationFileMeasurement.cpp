#include "migration/MigrationFileMeasurement.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <boost/regex.hpp>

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

// A folder whose link count is 2 holds no subfolders (file systems that do not count them
// report less than 2).
bool IsLeafFolder(const std::string& folder) {
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 2;
}

std::unique_ptr<MigrationFolderWalk> OpenBoostWalk(const std::string& folder,
                                                    boost::system::error_code& ec) {
  return std::make_unique<MigrationFolderWalk>(folder, ec);
}

// Adds the sizes of the matching entries below one folder to *sum. False on a failure.
bool WalkFolder(const std::string& folder, const boost::regex& pattern, MigrationWalkOpener openWalk,
                uint64_t* sum) {
  boost::system::error_code ec;
  if (!fs::exists(fs::path(folder), ec) || ec) return false;
  // Every size is read by its full path: resolving the drive link and the machine root once
  // spares each of those reads that part of the lookup. The walk sees the same folder.
  const fs::path resolved = fs::canonical(fs::path(folder), ec);
  const std::string root = ec ? folder : resolved.native();
  std::unique_ptr<MigrationFolderWalk> walk = openWalk(root, ec);
  if (ec || !walk) return false;

  // leaf[d]: whether the folder holding the entries at depth d has no subfolders.
  std::vector<bool> leaf{IsLeafFolder(root)};
  while (!walk->AtEnd()) {
    const fs::directory_entry& entry = walk->Entry();
    const std::string& native = entry.path().native();
    const std::string::size_type slash = native.rfind('/');
    const std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;

    const size_t depth = static_cast<size_t>(walk->Depth());
    if (leaf.size() > depth + 1) leaf.resize(depth + 1);
    while (leaf.size() < depth + 1) leaf.push_back(IsLeafFolder(native.substr(0, slash)));

    const char* name = native.c_str() + nameStart;
    if (boost::regex_match(name, native.c_str() + native.size(), pattern)) {
      const uintmax_t size = fs::file_size(entry.path(), ec);
      if (ec) return false;
      *sum += size;
      walk->DisableRecursionPending();  // it has a size, so it is no folder to enter
    } else if (leaf[depth]) {
      walk->DisableRecursionPending();
    }
    if (!AdvanceWalk(*walk)) break;
  }
  return true;
}

}  // namespace

MigrationFolderWalk::MigrationFolderWalk(const std::string& folder, boost::system::error_code& ec)
    : m_it(fs::path(folder), ec) {}

namespace {

// Opening a folder for listing needs read rights on it.
bool CanListFolder(const std::string& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), R_OK, AT_EACCESS) == 0; }

}  // namespace

bool AdvanceWalk(MigrationFolderWalk& walk) {
  boost::system::error_code ec;
  // This Boost ends the whole walk when it cannot enter a subfolder, which would lose the rest
  // of the tree: a folder that cannot be listed is passed over before the step.
  if (walk.RecursionPending()) {
    const boost::filesystem::file_status status = walk.Entry().symlink_status(ec);
    if (!ec && boost::filesystem::is_directory(status) && !CanListFolder(walk.Entry().path().native())) {
      walk.DisableRecursionPending();
    }
    ec.clear();
  }
  walk.Increment(ec);
  if (!ec) return true;
  if (walk.AtEnd()) return false;
  // The step failed where it stood, on a folder that could not be opened: step over it.
  walk.DisableRecursionPending();
  ec.clear();
  walk.Increment(ec);
  return !ec;
}

std::u16string JoinMigrationFolder(const WCHAR* locationPath, const WCHAR* storageFolder) {
  std::u16string joined = locationPath ? locationPath : u"";
  if (joined.empty() || joined[0] != u'\\') joined += u'\\';
  if (storageFolder) joined += storageFolder;
  return joined;
}

bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes, MigrationWalkOpener openWalk) {
  if (!sizes) return false;
  if (!openWalk) openWalk = OpenBoostWalk;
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
    if (!WalkFolder(mav::platform::TranslatePath(folder.c_str()), PatternFor(location.type), openWalk,
                    sum)) {
      return false;
    }
  }
  *sizes = sums;
  return true;
}
