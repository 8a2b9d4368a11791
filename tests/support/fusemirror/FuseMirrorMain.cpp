// The tests' FUSE file system: mirrors a real folder read-only, and on request behaves as the
// file systems the migration walk must survive do.
//   mav_fuse_mirror SOURCE MOUNTPOINT [--links-two] [--eio-opendir=/PATH]... [--eio-readdir=/PATH]...
//                   [--eio-after-first=/PATH]... [--writable] [--switch=FILE --eio-switched=/PATH...]
// --links-two reports 2 links for every folder, as many FUSE and SMB file systems do.
// --eio-opendir and --eio-readdir fail opening or listing that folder (a path below the mount,
// "/" for its root); its status still reads. --eio-after-first lists the first entry of that
// folder, then fails. Listings are sorted by name, so tests know what comes after what.
// --writable lets files and folders be made, written and removed, as a recorder's disk.
// --eio-switched fails every call on that folder and all below it with EIO while the file named
// by --switch exists (a disk that starts failing while in use, and recovers).
// Runs in the foreground, single-threaded; SIGTERM unmounts and ends it.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Mirror {
  std::string source;
  bool linksTwo = false;
  std::set<std::string> failOpen;
  std::set<std::string> failRead;
  std::set<std::string> failAfterFirst;
  bool writable = false;
  std::string switchFile;
  std::vector<std::string> failSwitched;
};

Mirror g_mirror;

std::string Real(const char* path) { return g_mirror.source + path; }

// Whether path lies at or below a switched folder while the switch is on.
bool SwitchedOff(const char* path) {
  if (g_mirror.failSwitched.empty() || access(g_mirror.switchFile.c_str(), F_OK) != 0) return false;
  const std::string asked = path;
  for (const std::string& folder : g_mirror.failSwitched) {
    if (folder == "/" || asked == folder) return true;
    if (asked.size() > folder.size() && asked.compare(0, folder.size(), folder) == 0 && asked[folder.size()] == '/')
      return true;
  }
  return false;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  if (SwitchedOff(path)) return -EIO;
  if (lstat(Real(path).c_str(), st) != 0) return -errno;
  if (g_mirror.linksTwo && S_ISDIR(st->st_mode)) st->st_nlink = 2;
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t length = readlink(Real(path).c_str(), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

int OpenDir(const char* path, fuse_file_info*) {
  if (g_mirror.failOpen.count(path) || SwitchedOff(path)) return -EIO;
  struct stat st;
  if (stat(Real(path).c_str(), &st) != 0) return -errno;
  return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*, fuse_readdir_flags) {
  const bool failAfterFirst = g_mirror.failAfterFirst.count(path) != 0;
  if (g_mirror.failRead.count(path) || (failAfterFirst && offset > 0) || SwitchedOff(path)) return -EIO;
  DIR* folder = opendir(Real(path).c_str());
  if (!folder) return -errno;
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.emplace_back(entry->d_name, entry->d_type);
  }
  closedir(folder);
  std::sort(entries.begin(), entries.end());
  for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i) {
    struct stat st = {};
    st.st_mode = DTTOIF(entries[i].second);
    if (fill(buffer, entries[i].first.c_str(), &st, static_cast<off_t>(i + 1), static_cast<fuse_fill_dir_flags>(0)))
      break;
    if (failAfterFirst) break;  // the next call for this folder fails
  }
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  if (SwitchedOff(path)) return -EIO;
  if (!g_mirror.writable && (info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int flags = g_mirror.writable ? info->flags & (O_ACCMODE | O_APPEND | O_TRUNC) : O_RDONLY;
  const int fd = open(Real(path).c_str(), flags);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  if (SwitchedOff(path)) return -EIO;
  const ssize_t got = pread(static_cast<int>(info->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

// The writable mode's calls, each on the source folder's file of the same name.
int Create(const char* path, mode_t mode, fuse_file_info* info) {
  if (SwitchedOff(path)) return -EIO;
  const int fd = open(Real(path).c_str(), (info->flags & ~O_NOFOLLOW) | O_CREAT, mode);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  if (SwitchedOff(path)) return -EIO;
  const ssize_t put = pwrite(static_cast<int>(info->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int MakeFolder(const char* path, mode_t mode) {
  if (SwitchedOff(path)) return -EIO;
  return mkdir(Real(path).c_str(), mode) == 0 ? 0 : -errno;
}

int Unlink(const char* path) {
  if (SwitchedOff(path)) return -EIO;
  return unlink(Real(path).c_str()) == 0 ? 0 : -errno;
}

int RemoveFolder(const char* path) {
  if (SwitchedOff(path)) return -EIO;
  return rmdir(Real(path).c_str()) == 0 ? 0 : -errno;
}

int Truncate(const char* path, off_t size, fuse_file_info* info) {
  if (SwitchedOff(path)) return -EIO;
  const int done = info ? ftruncate(static_cast<int>(info->fh), size) : truncate(Real(path).c_str(), size);
  return done == 0 ? 0 : -errno;
}

int SetTimes(const char* path, const struct timespec times[2], fuse_file_info*) {
  if (SwitchedOff(path)) return -EIO;
  return utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int Release(const char*, fuse_file_info* info) {
  close(static_cast<int>(info->fh));
  return 0;
}

int StatFs(const char* path, struct statvfs* st) {
  if (SwitchedOff(path)) return -EIO;
  return statvfs(Real(path).c_str(), st) == 0 ? 0 : -errno;
}

bool TakeOption(const std::string& arg, const char* prefix, std::set<std::string>* into) {
  const size_t length = std::strlen(prefix);
  if (arg.compare(0, length, prefix) != 0) return false;
  into->insert(arg.substr(length));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s SOURCE MOUNTPOINT [--links-two] [--eio-opendir=/PATH] "
                 "[--eio-readdir=/PATH] [--eio-after-first=/PATH] [--writable] [--switch=FILE] "
                 "[--eio-switched=/PATH]\n",
                 argv[0]);
    return 2;
  }
  g_mirror.source = argv[1];
  while (!g_mirror.source.empty() && g_mirror.source.back() == '/') g_mirror.source.pop_back();
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--links-two") {
      g_mirror.linksTwo = true;
    } else if (arg == "--writable") {
      g_mirror.writable = true;
    } else if (arg.rfind("--switch=", 0) == 0) {
      g_mirror.switchFile = arg.substr(std::strlen("--switch="));
    } else if (arg.rfind("--eio-switched=", 0) == 0) {
      g_mirror.failSwitched.push_back(arg.substr(std::strlen("--eio-switched=")));
    } else if (!TakeOption(arg, "--eio-opendir=", &g_mirror.failOpen) &&
               !TakeOption(arg, "--eio-readdir=", &g_mirror.failRead) &&
               !TakeOption(arg, "--eio-after-first=", &g_mirror.failAfterFirst)) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
      return 2;
    }
  }

  fuse_operations operations = {};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.statfs = StatFs;
  if (g_mirror.writable) {
    operations.create = Create;
    operations.write = Write;
    operations.mkdir = MakeFolder;
    operations.unlink = Unlink;
    operations.rmdir = RemoveFolder;
    operations.truncate = Truncate;
    operations.utimens = SetTimes;
  }
  if (!g_mirror.failSwitched.empty() && g_mirror.switchFile.empty()) {
    std::fprintf(stderr, "%s: --eio-switched needs --switch=FILE\n", argv[0]);
    return 2;
  }

  std::string program = argv[0];
  std::string mountPoint = argv[2];
  std::string foreground = "-f", single = "-s", option = "-o", options = "fsname=mavmirror,subtype=mavmirror";
  options = (g_mirror.writable ? "rw," : "ro,") + options;
  char* fuseArgs[] = {
      program.data(), mountPoint.data(), foreground.data(), single.data(), option.data(), options.data(), nullptr};
  return fuse_main(6, fuseArgs, &operations, nullptr);
}
